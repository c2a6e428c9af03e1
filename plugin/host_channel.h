// The governor's view of the host: four actions over IZVInterface::RunAction.
#pragma once

#include "core/governor.h"
#include "abi/ZVPluginIntf.h"
#include "plugin/event_scratch.h"

namespace vex {

// One event's channel. Borrows the host reference; keeps every text in `scratch`.
class HostChannel final : public GovernorHost {
 public:
  HostChannel(IZVInterface* host, EventScratch& scratch) noexcept;
  ~HostChannel();  // releases the last reply

  HostChannel(const HostChannel&) = delete;
  HostChannel& operator=(const HostChannel&) = delete;

  std::string_view RequestIdList() override;
  std::int32_t ReadDownloadSpeed(std::string_view id) override;
  void StartAll() override;
  void StopAll() override;
  Instant Now() override;

 private:
  void Run(HostText action, HostText parameters);
  void RunCommand(HostText action);

  IZVInterface* host_;
  EventScratch& scratch_;
};

}  // namespace vex
