// The governor's view of the host: four actions over IZVInterface::RunAction.
#pragma once

#include "abi/ZVPluginIntf.h"
#include "core/governor.h"
#include "plugin/event_scratch.h"

namespace vex {

// One event's channel. Borrows the host reference; keeps every text in `scratch`.
class HostChannel final : public GovernorHost {
 public:
  HostChannel(IZVInterface* host, EventScratch& scratch) noexcept;
  ~HostChannel();  // releases the last reply

  HostChannel(const HostChannel&) = delete;
  HostChannel& operator=(const HostChannel&) = delete;

  Result<std::string_view> RequestIdList() noexcept override;
  Result<std::int32_t> ReadDownloadSpeed(std::string_view id) noexcept override;
  void StartAll() noexcept override;
  void StopAll() noexcept override;

 private:
  void Run(HostText action, HostText parameters) noexcept;
  void RunCommand(HostText action) noexcept;

  IZVInterface* host_;
  EventScratch& scratch_;
};

}  // namespace vex
