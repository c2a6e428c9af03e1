// The governor's view of the host: four actions over IZVInterface::RunAction.
#pragma once

#include "abi/ZVPluginIntf.h"
#include "core/governor.h"
#include "core/reply.h"
#include "plugin/event_in_progress.h"
#include "plugin/event_scratch.h"

namespace vex {

// One event's channel. Borrows the host reference; keeps every text in `scratch`.
// Once the host has let go of the event inside a call (`event`), that call fails
// with FailureKind::HostLeft and the governor asks nothing more.
class HostChannel final : public GovernorHost {
 public:
  HostChannel(IZVInterface* host, EventScratch& scratch, const EventInProgress& event) noexcept;
  ~HostChannel();  // releases the replies

  HostChannel(const HostChannel&) = delete;
  HostChannel& operator=(const HostChannel&) = delete;

  Status RequestIdList() noexcept override;
  Result<std::optional<std::int32_t>> ReadNextSpeed() noexcept override;
  Status StartAll() noexcept override;
  Status StopAll() noexcept override;

 private:
  using Step = AsciiIdListWalk<wchar_t>::Step;

  Result<std::optional<HostText>> LendOtherId(Step step, std::wstring_view id) noexcept;
  Status ConvertRestOfList() noexcept;
  Result<std::optional<std::int32_t>> ReadUnusualSpeed(std::wstring_view reply) noexcept;
  bool Run(HostText action, HostText parameters) noexcept;
  Status RunCommand(HostText action) noexcept;

  IZVInterface* host_;
  EventScratch& scratch_;
  const EventInProgress& event_;
  AsciiIdListWalk<wchar_t> list_{{}};
  IdListWalk converted_list_{{}};
  bool converted_ = false;  // the walk has gone on in converted_list_
};

}  // namespace vex
