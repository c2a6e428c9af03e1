// The governor's view of the host: four actions over IZVInterface::RunAction.
#pragma once

#include "abi/ZVPluginIntf.h"
#include "core/governor.h"
#include "core/reply.h"
#include "plugin/event_scratch.h"

namespace vex {

// One event's channel. Borrows the host reference; keeps every text in `scratch`.
class HostChannel final : public GovernorHost {
 public:
  HostChannel(IZVInterface* host, EventScratch& scratch) noexcept;
  ~HostChannel();  // releases the replies

  HostChannel(const HostChannel&) = delete;
  HostChannel& operator=(const HostChannel&) = delete;

  Status RequestIdList() noexcept override;
  Result<std::optional<std::int32_t>> ReadNextSpeed() noexcept override;
  void StartAll() noexcept override;
  void StopAll() noexcept override;

 private:
  using Step = AsciiIdListWalk<wchar_t>::Step;

  Result<std::optional<HostText>> LendOtherId(Step step, std::wstring_view id) noexcept;
  Status ConvertRestOfList() noexcept;
  Result<std::optional<std::int32_t>> ReadUnusualSpeed(std::wstring_view reply) noexcept;
  void Run(HostText action, HostText parameters) noexcept;
  void RunCommand(HostText action) noexcept;

  IZVInterface* host_;
  EventScratch& scratch_;
  AsciiIdListWalk<wchar_t> list_{{}};
  IdListWalk converted_list_{{}};
  bool converted_ = false;  // the walk has gone on in converted_list_
};

}  // namespace vex
