// The validator's checks. Each runs in a process of its own and returns its verdict;
// one that throws CheckFailure fails, one that throws CheckSkipped is skipped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "abi/ZVPluginIntf.h"
#include "harness/pe_image.h"
#include "harness/prepared_host.h"
#include "validator/options.h"
#include "validator/outcome.h"
#include "validator/probed_plugin.h"

namespace vex::validate {

struct CheckContext {
  std::wstring plugin;          // the DLL's full path
  int cycles;                   // reload cycles
  int events = kDefaultEvents;  // soak events
  int timeout = 30;             // seconds the check may take
  int event_limit = 16;         // milliseconds an event against 100 downloads may take
};

struct CheckInfo {
  const char* name;
  const char* summary;  // one line, for --list
  Outcome (*run)(const CheckContext&);
  bool alone;  // measures time: runs when no other check does
};

const std::vector<CheckInfo>& AllChecks();
const CheckInfo* FindCheck(const std::string& name);

// How much a finding costs a host: harm to its process (memory written or freed
// that was not the plug-in's, a crash, a call into an object that is gone), or a
// rule broken whose cost is smaller (a leak, a wrong count, a wrong answer).
enum class Severity { kRule, kHarm };

// What a check found wrong, in the order found. The verdict names the first of the
// most serious and counts the rest; the log has them all.
class Findings {
 public:
  void Add(const std::string& finding, Severity severity = Severity::kRule);
  bool empty() const { return list_.empty(); }
  std::size_t size() const { return list_.size(); }
  Outcome Verdict(const std::string& note_when_passed = "") const;

 private:
  struct Finding {
    std::string text;
    Severity severity;
  };
  std::vector<Finding> list_;
};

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

// One event with empty texts; fails the check when something leaves it.
void RaiseEvent(ProbedPlugin& plugin, IZVAddIn* object);

// A name the module exports that was meant to be RegisterPlugIn, with what made it
// so and how to mend it: "RegisterPlugIn@4 (stdcall decoration); export it ...".
std::optional<std::string> ExportMeantAsRegisterPlugIn(const PeImage& image);

Outcome CheckFile(const CheckContext& context);
Outcome CheckRegister(const CheckContext& context);
Outcome CheckIUnknown(const CheckContext& context);
Outcome CheckStack(const CheckContext& context);
Outcome CheckCpuState(const CheckContext& context);
Outcome CheckTexts(const CheckContext& context);
Outcome CheckAttach(const CheckContext& context);
Outcome CheckEvents(const CheckContext& context);
Outcome CheckHostFailure(const CheckContext& context);
Outcome CheckEscapes(const CheckContext& context);
Outcome CheckBadCalls(const CheckContext& context);
Outcome CheckReload(const CheckContext& context);
Outcome CheckSoak(const CheckContext& context);
Outcome CheckUnload(const CheckContext& context);
Outcome CheckProcessState(const CheckContext& context);
Outcome CheckExit(const CheckContext& context);
Outcome CheckConfigure(const CheckContext& context);
Outcome CheckStackDepth(const CheckContext& context);
Outcome CheckMessages(const CheckContext& context);
Outcome CheckTiming(const CheckContext& context);

// Closes the first window of this thread that appears after `known`, from a thread
// timer its modal loop dispatches; used by Configure's checks.
struct ConfigureSeen {
  bool shown = false;              // a window of this thread appeared
  bool host_disabled = false;      // the host's window was disabled while it was up
  bool closed_by_request = false;  // Configure returned after WM_CLOSE, not after the quit
  std::string window;              // its class and caption
  std::string lent_text_fault;     // what it did to the text it was lent, when that faulted
};
bool CanShowWindows();
// `text` is Configure's lent text, or null.
ConfigureSeen ConfigureAndClose(ProbedPlugin& plugin, IZVAddIn* object, HWND host_window,
                                HostText text = nullptr);

}  // namespace vex::validate
