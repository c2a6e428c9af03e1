#include "plugin/host_channel.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "win/automation_string.h"
#include "win/text_conversion.h"

namespace vex {
namespace {

constexpr BstrConstant kGetDownloadIdsList{L"GetDownloadIDsList"};
constexpr BstrConstant kGetDownloadInfoById{L"GetDownloadInfoByID"};
constexpr BstrConstant kStartAll{L"StartAll"};
constexpr BstrConstant kStopAll{L"StopAll"};
constexpr BstrConstant kListParameter{L"3"};

// The units of an automation string's byte length, which lies before its first unit.
constexpr std::ptrdiff_t kLengthUnits = sizeof(std::uint32_t) / sizeof(wchar_t);

Result<std::optional<std::int32_t>> Listed(Result<std::int32_t> speed) noexcept {
  return std::optional<std::int32_t>(VEX_TRY(std::move(speed)));
}

// A text lent, or the failure to find memory for it.
Result<std::optional<HostText>> Lent(std::optional<BSTR> text) noexcept {
  if (!text) return Failure::OutOfMemory();
  return std::optional<HostText>(*text);
}

}  // namespace

HostChannel::HostChannel(IZVInterface* host, EventScratch& scratch, const EventInProgress& event) noexcept
    : host_(host), scratch_(scratch), event_(event) {
  scratch_.FreeReplies();
}

HostChannel::~HostChannel() {
  if (const HostText last = scratch_.reply.get())
    scratch_.last_reply = reinterpret_cast<std::uintptr_t>(last);
  scratch_.FreeReplies();
}

// Whether the host still holds the event after the call. One that let go of it in
// the call may have taken the reference away with it: nothing more goes there.
bool HostChannel::Run(HostText action, HostText parameters) noexcept {
  // The host releases what the location holds and stores its reply there.
  host_->lpVtbl->RunAction(scratch_.reply.address(), host_, action, parameters);
  return !event_.host_left;
}

Status HostChannel::RunCommand(HostText action) noexcept {
  const bool held = Run(action, nullptr);
  scratch_.reply.reset();  // released unread
  if (!held) return Failure::HostLeft();
  return Ok();
}

// The list is walked where it lies, so it stays ours until the event ends; the first
// info request finds the reply location empty.
Status HostChannel::RequestIdList() noexcept {
  if (!Run(kGetDownloadIdsList.lend(), kListParameter.lend())) return Failure::HostLeft();
  scratch_.list.reset(scratch_.reply.release());
  list_ = AsciiIdListWalk<wchar_t>(ViewOf(scratch_.list.get()));
  converted_ = false;
  return Ok();
}

// The common case in line: the next ID of an ASCII list, lent to the host as it came,
// where it lies in the list, which is ours until the event ends; the walk has passed
// the units around it. The rest is left to LendOtherId.
Result<std::optional<std::int32_t>> HostChannel::ReadNextSpeed() noexcept {
  std::wstring_view id;
  const Step step = converted_ ? Step::kConvert : list_.Next(id);
  wchar_t* const list = scratch_.list.get();
  HostText lent;
  if (step == Step::kId && id.data() - list >= kLengthUnits) {
    lent = LendInPlace(list + (id.data() - list), id.size());
  } else {
    const std::optional<HostText> other = VEX_TRY(LendOtherId(step, id));
    if (!other) return std::optional<std::int32_t>();
    lent = *other;
  }
  if (!Run(kGetDownloadInfoById.lend(), lent)) return Failure::HostLeft();
  const std::wstring_view reply = ViewOf(scratch_.reply.get());
  if (const PlainSpeed plain = ReadPlainSpeedOfAsciiReply(reply); plain.read)
    return std::optional<std::int32_t>(plain.speed);
  return ReadUnusualSpeed(reply);
}

// An ID at the very start of the list would overwrite the list's own length, and is
// copied; from the first token that is not ASCII on, the rest of the list is
// converted and its IDs converted back.
Result<std::optional<HostText>> HostChannel::LendOtherId(Step step, std::wstring_view id) noexcept {
  switch (step) {
    case Step::kId: return Lent(scratch_.id.LendCopy(id));
    case Step::kEnd: return std::optional<HostText>();
    case Step::kConvert: break;
  }
  if (!converted_) VEX_TRY(ConvertRestOfList());
  std::string_view converted_id;
  if (!converted_list_.Next(converted_id)) return std::optional<HostText>();
  return Lent(LendAsBstr(converted_id, scratch_.id));
}

Status HostChannel::ConvertRestOfList() noexcept {
  converted_list_ = IdListWalk(VEX_TRY(ToWorkingText(list_.rest(), scratch_.converted_list)));
  converted_ = true;
  return Ok();
}

// An unusual value text is read again with its failure, and the rest of the replies
// are converted first, as the reading rules are stated on the working text.
Result<std::optional<std::int32_t>> HostChannel::ReadUnusualSpeed(std::wstring_view reply) noexcept {
  if (std::optional<Result<std::int32_t>> speed = ReadSpeedOfAsciiReply(reply))
    return Listed(std::move(*speed));
  const std::string_view working_text = VEX_TRY(ToWorkingText(reply, scratch_.info));
  return Listed(ReadSpeed(working_text));
}

Status HostChannel::StartAll() noexcept {
  return RunCommand(kStartAll.lend());
}

Status HostChannel::StopAll() noexcept {
  return RunCommand(kStopAll.lend());
}

}  // namespace vex
