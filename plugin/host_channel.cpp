#include "plugin/host_channel.h"

#include <optional>

#include "core/reply.h"
#include "plugin/clock.h"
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
  scratch_.ReleaseTexts();
}

HostChannel::~HostChannel() {
  scratch_.ReleaseTexts();
}

void HostChannel::Run(HostText action, HostText parameters) {
  // The host releases what the location holds and stores its reply there.
  host_->lpVtbl->RunAction(scratch_.reply.address(), host_, action, parameters);
}

void HostChannel::RunCommand(HostText action) {
  Run(action, nullptr);
  scratch_.reply.reset();  // released unread
}

std::string_view HostChannel::RequestIdList() {
  Run(kGetDownloadIdsList.lend(), kListParameter.lend());
  const std::string_view list = ToWorkingText(ViewOf(scratch_.reply.get()), scratch_.list);
  scratch_.reply.reset();  // the first info request finds the location empty
  return list;
}

// Most replies are ASCII up to their closing tag and are read as they come; the rest
// are converted first, as the reading rules are stated on the working text.
std::int32_t HostChannel::ReadDownloadSpeed(std::string_view id) {
  Run(kGetDownloadInfoById.lend(), ToHostText(id, scratch_.id));
  const std::wstring_view reply = ViewOf(scratch_.reply.get());
  if (const std::optional<std::int32_t> speed = ReadSpeedOfAsciiReply(reply)) return *speed;
  return ReadSpeed(ToWorkingText(reply, scratch_.info));
}

void HostChannel::StartAll() {
  RunCommand(kStartAll.lend());
}
void HostChannel::StopAll() {
  RunCommand(kStopAll.lend());
}
Instant HostChannel::Now() {
  return CurrentTimeOfDay();
}

}  // namespace vex
