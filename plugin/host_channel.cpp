#include "plugin/host_channel.h"

#include <optional>
#include <utility>

#include "core/reply.h"
#include "win/automation_string.h"
#include "win/text_conversion.h"

namespace vex {
namespace {

constexpr BstrConstant kGetDownloadIdsList{L"GetDownloadIDsList"};
constexpr BstrConstant kGetDownloadInfoById{L"GetDownloadInfoByID"};
constexpr BstrConstant kStartAll{L"StartAll"};
constexpr BstrConstant kStopAll{L"StopAll"};
constexpr BstrConstant kListParameter{L"3"};

}  // namespace

HostChannel::HostChannel(IZVInterface* host, EventScratch& scratch) noexcept
    : host_(host), scratch_(scratch) {
  scratch_.FreeReply();
}

HostChannel::~HostChannel() {
  scratch_.FreeReply();
}

void HostChannel::Run(HostText action, HostText parameters) noexcept {
  // The host releases what the location holds and stores its reply there.
  host_->lpVtbl->RunAction(scratch_.reply.address(), host_, action, parameters);
}

void HostChannel::RunCommand(HostText action) noexcept {
  Run(action, nullptr);
  scratch_.reply.reset();  // released unread
}

Result<std::string_view> HostChannel::RequestIdList() noexcept {
  Run(kGetDownloadIdsList.lend(), kListParameter.lend());
  Result<std::string_view> list = ToWorkingText(ViewOf(scratch_.reply.get()), scratch_.list);
  scratch_.reply.reset();  // the first info request finds the location empty
  return list;
}

// Most replies are ASCII up to their closing tag, with a plain number, and are read as
// they come; an unusual value text is read again with its failure, and the rest are
// converted first, as the reading rules are stated on the working text.
Result<std::int32_t> HostChannel::ReadDownloadSpeed(std::string_view id) noexcept {
  const std::optional<HostText> lent_id = LendAsBstr(id, scratch_.id);
  if (!lent_id) return Failure::OutOfMemory();
  Run(kGetDownloadInfoById.lend(), *lent_id);
  const std::wstring_view reply = ViewOf(scratch_.reply.get());
  if (const std::optional<std::int32_t> speed = ReadPlainSpeedOfAsciiReply(reply)) return *speed;
  if (std::optional<Result<std::int32_t>> speed = ReadSpeedOfAsciiReply(reply)) return std::move(*speed);
  Result<std::string_view> working_text = ToWorkingText(reply, scratch_.info);
  if (!working_text) return working_text.TakeFailure();
  return ReadSpeed(*working_text);
}

void HostChannel::StartAll() noexcept {
  RunCommand(kStartAll.lend());
}

void HostChannel::StopAll() noexcept {
  RunCommand(kStopAll.lend());
}

}  // namespace vex
