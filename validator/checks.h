// What more than one of the validator's checks does. Each check is a function of its
// check_*.cpp, run in a process of its own, that returns its verdict; one that throws
// CheckFailure fails, one that throws CheckSkipped is skipped.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "abi/ZVPluginIntf.h"
#include "harness/object_ledger.h"
#include "harness/prepared_host.h"
#include "harness/scripted_host.h"
#include "harness/thread_census.h"
#include "validation/check_info.h"
#include "validation/findings.h"
#include "validation/outcome.h"
#include "validation/probed_plugin.h"
#include "validation/unload_watch.h"

namespace vex::validate {

// How the text slots take their arguments, found with one ReportId into a null
// location.
enum class TextLayout { kResultFirst, kSelfFirst, kNothingStored };
TextLayout ProbeTextLayout(ProbedPlugin& plugin, IZVAddIn* object);
// Skips the calling check when the text slots take the interface pointer first: the
// texts check says so, and nothing else can be judged through them.
void NeedResultFirst(ProbedPlugin& plugin, IZVAddIn* object);

// A lent text in the allocator's memory, for a check that does not judge what the
// plug-in does to it (the texts, events and configure checks lend LentText).
HostText LendText(const wchar_t* text);
// The texts the plug-in made that are still live and its own, as
// "text #12 \"...\"": for after the module is unloaded. (The host's replies it
// kept are told apart, by the request they answered.)
std::vector<std::string> TextsTheModuleKept();
// Texts the plug-in freed that it had no right to: lent, already freed, no text.
std::vector<std::string> WrongFrees(const std::vector<LedgerEvent>& events);

// A prepared host of downloads kFirstDownloadId, ..., slow ones, their replies made
// before the first event.
PreparedHost HostOfDownloads(std::size_t downloads);

// The eight identity texts, the description in English; fails the check when
// something leaves a slot.
void ReadIdentity(ProbedPlugin& plugin, IZVAddIn* object);

// The function that made the newest object of a kind still alive; "" when none is.
const char* NewestMadeBy(const ObjectLedger& ledger, ObjectKind kind);

// The actions of these requests with their counts: "GetDownloadIDsList x1, StopAll x2".
std::string RequestCounts(std::vector<HostRequest>::const_iterator from,
                          std::vector<HostRequest>::const_iterator to);

// The kinds of the handles in `after` that are not in `before`: "Event x200, File x1".
// A handle whose type the system does not tell (NtQueryObject) is counted as such.
std::string NewHandleKinds(const std::vector<HANDLE>& before, const std::vector<HANDLE>& after);

// The plug-in's image, for telling addresses in it once it is unloaded.
class UnloadedImage {
 public:
  explicit UnloadedImage(const ImageRange& range) : range_(range) {}
  // "subject.dll+0x1234 (unloaded)" for an address in the image once it is gone, as
  // every check's crash report tells one; WhereIs otherwise.
  std::string Where(const void* address) const { return WhereInProcess(address); }
  const ImageRange& range() const { return range_; }

 private:
  ImageRange range_;
};

// The file name of a path: "subject.dll".
std::string FileName(const std::wstring& path);

// One event with empty texts; fails the check when something leaves it.
void RaiseEvent(ProbedPlugin& plugin, IZVAddIn* object);

// Closes the first window of this thread that appears after `known`, from a thread
// timer its modal loop dispatches; used by Configure's checks.
struct ConfigureSeen {
  bool shown = false;              // a window of this thread appeared
  bool host_disabled = false;      // the host's window was disabled while it was up
  bool closed_by_request = false;  // Configure returned after WM_CLOSE, not after the quit
  bool quit_posted = false;        // the validator asked its window to go by a quit request
  bool quit_queued = false;        // a quit request waited in the thread's queue afterwards
  std::string window;              // its class and caption
  std::string lent_text_fault;     // what it did to the text it was lent, when that faulted
};
// How the host ends the window: as a user closes it, or as a host that is itself
// ending, by a quit request (WM_QUIT) while the window is up.
enum class ConfigureEnding { kClose, kQuit };
// `text` is Configure's lent text, or null.
ConfigureSeen ConfigureAndClose(ProbedPlugin& plugin, IZVAddIn* object, HWND host_window,
                                HostText text = nullptr, ConfigureEnding ending = ConfigureEnding::kClose);

}  // namespace vex::validate
