#include "harness/prepared_host.h"

#include <string_view>
#include <utility>

#include "harness/string_ledger.h"
#include "win/automation_string.h"

namespace vex {
namespace {

constexpr std::wstring_view kListAction = L"GetDownloadIDsList";
constexpr std::wstring_view kInfoAction = L"GetDownloadInfoByID";

BSTR Allocated(std::wstring_view text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

}  // namespace

PreparedHost::PreparedHost(std::wstring list, std::vector<PreparedDownload> downloads)
    : list_(std::move(list)), list_action_(Allocated(kListAction)), info_action_(Allocated(kInfoAction)) {
  for (PreparedDownload& download : downloads) {
    infos_.push_back(std::move(download.info));
    ids_.push_back(std::move(download.id));
  }
  served_.assign(infos_.begin(), infos_.end());
}

void PreparedHost::ClearCounts() {
  calls_ = commands_ = unexpected_ = 0;
  timed_ticks_ = 0;
  first_info_reply_ = first_info_frame_ = nullptr;
  info_replies_elsewhere_ = 0;
}

// A real host would look the download up by its ID; this one knows that the module
// asks in list order, so its lookup costs next to nothing.
std::wstring_view PreparedHost::ReplyTo(HostText action) {
  ++calls_;
  const std::wstring_view name = ViewOf(action);
  if (name == kInfoAction) {
    if (next_ < served_.size()) return served_[next_++];
    ++unexpected_;
    return empty_;
  }
  if (name == kListAction) {
    next_ = 0;
    return list_;
  }
  ++commands_;
  return done_;
}

void PreparedHost::Serve(HostText* reply, HostText action) {
  const std::wstring_view text = ReplyTo(action);
  SysFreeString(*reply);
  *reply = Allocated(text);
}

void PreparedHost::Note(HostText reply, const void* frame) {
  if (!first_info_reply_) {
    first_info_reply_ = reply;
    first_info_frame_ = frame;
  }
  if (reply != first_info_reply_) ++info_replies_elsewhere_;
}

void PreparedHost::ServeChecked(HostText* reply, HostText action, HostText parameters) {
  if (ViewOf(action) == kInfoAction && (next_ >= ids_.size() || ViewOf(parameters) != ids_[next_]))
    ++unexpected_;
  const std::wstring_view text = ReplyTo(action);
  StringLedger::Free(*reply);
  *reply = StringLedger::Allocate(text.data(), static_cast<UINT>(text.size()));
}

// Through the host's own entry, as the module calls it: the replay runs the same
// host code as an event does, down to the dispatch on the mode. The module walks the
// list where it lies and releases it when the event ends, so the host serves every
// info reply while the list is still allocated.
void PreparedHost::ReplayEvent(HostText* reply) {
  IZVInterface* const self = get();
  self->lpVtbl->RunAction(reply, self, list_action_.get(), nullptr);
  const unique_bstr list(std::exchange(*reply, nullptr));
  for (std::size_t i = 0; i < infos_.size(); ++i)
    self->lpVtbl->RunAction(reply, self, info_action_.get(), nullptr);
}

void PreparedHost::ReplayRecorded(HostText* reply) {
  IZVInterface* const self = get();
  for (const auto& [action, parameters] : recorded_)
    self->lpVtbl->RunAction(reply, self, action.get(), parameters.get());
}

void PreparedHost::Keep(HostText action, HostText parameters) {
  const auto copy = [](HostText text) {
    return unique_bstr(text ? SysAllocStringLen(text, SysStringLen(text)) : nullptr);
  };
  recorded_.emplace_back(copy(action), copy(parameters));
}

void __stdcall PreparedHost::RunAction(HostText* reply, IZVInterface* self, HostText action,
                                       HostText parameters) {
  PreparedHost& host = HostOf(self);
  if (host.recording_) host.Keep(action, parameters);
  switch (host.mode_) {
    case Mode::plain: host.Serve(reply, action); return;
    case Mode::timed: {
      LARGE_INTEGER start, end;
      QueryPerformanceCounter(&start);
      host.Serve(reply, action);
      QueryPerformanceCounter(&end);
      host.timed_ticks_ += end.QuadPart - start.QuadPart;
      return;
    }
    case Mode::checked: host.ServeChecked(reply, action, parameters); return;
    case Mode::noted: {
      const char frame = 0;
      host.Serve(reply, action);
      if (ViewOf(action) == kInfoAction) host.Note(*reply, &frame);
      return;
    }
  }
}

}  // namespace vex
