// What a caller keeps across every call into the plug-in (EBX, ESI, EDI, EBP, the
// direction flag, the x87 control word and stack, MXCSR), across its LoadLibrary and
// FreeLibrary too, and the stack alignment its slots count on.
#include <algorithm>
#include <cstdio>

#include "validation/check_log.h"
#include "validation/checking_host.h"
#include "validation/display.h"
#include "validation/plugin_session.h"
#include "validator/checks.h"

namespace vex::validate {
namespace {

// What Win32 promises a callee: a stack pointer on a 4-byte boundary. A host built by
// MSVC or Delphi calls with whatever multiple of 4 its frames give.
constexpr unsigned kWin32Misalignment = 4;

// The calls of one round, in order, and whether each came back.
struct Use {
  bool returned;
  std::string escape;  // "HandleEvent let out ..."
};

class Round {
 public:
  explicit Round(ProbedPlugin& plugin) : plugin_(plugin) {}

  // Whether the call came back; after one that did not, the round ends.
  bool Note(const char* what, const CallResult& call) {
    uses_.push_back(
        {!call.escape, call.escape ? what + std::string(" let out ") + call.escape->description : ""});
    return !call.escape;
  }
  bool NoteFailure(const CheckFailure& failure) {
    uses_.push_back({false, failure.what()});
    return false;
  }
  ProbedPlugin& plugin() { return plugin_; }
  const std::vector<Use>& uses() const { return uses_; }

 private:
  ProbedPlugin& plugin_;
  std::vector<Use> uses_;
};

// The result a text slot stored is the caller's to free.
void FreeResult(HostText& text) {
  if (!text) return;
  StringLedger::Transfer(text, Party::kHost);
  StringLedger::Free(text);
  text = nullptr;
}

bool UseIdentity(Round& round, IZVAddIn* object) {
  ProbedPlugin& plugin = round.plugin();
  HostText language = LendText(L"english");
  bool on = true;
  for (const int slot : kTextSlots) {
    HostText text = nullptr;
    on = round.Note(kSlots[slot].name, slot == kReportDescription
                                           ? plugin.CallWithResult(&text, object, slot, {Arg(language)})
                                           : plugin.CallWithResult(&text, object, slot));
    FreeResult(text);
    if (!on) break;
  }
  StringLedger::Free(language);
  return on;
}

// Slow downloads (a stop, then a start later), then fast ones.
bool UseEvents(Round& round, IZVAddIn* object, CheckingHost& host) {
  for (int event = 0; event < 4; ++event) {
    if (event == 0) host.ServeSpeeds({300, 200, 100});
    if (event == 3) host.ServeSpeeds({4000, 3000});
    host.BeginEvent();
    std::uintptr_t result = 0;
    if (!round.Note("HandleEvent", round.plugin().CallWithResult(&result, object, kHandleEvent, {0, 0})))
      return false;
  }
  return true;
}

// Every slot, as a host that uses the plug-in fully calls them. The reference that
// QueryInterface hands out is kept, whatever the object's counting does; a second
// object is made to be ended by its last Release. What leaves a call is noted, not
// failed at, so the round holds its objects itself rather than in a session: a round
// that ends early leaves its object as it is, as a session that fails does.
void UseEverySlot(Round& round, CheckingHost& host, bool with_window) {
  ProbedPlugin& plugin = round.plugin();
  IZVAddIn* object = nullptr;
  if (!round.Note("RegisterPlugIn", plugin.Register(&object)) || !object) return;
  void* out = nullptr;
  if (!round.Note("QueryInterface", plugin.Call(object, kQueryInterface, {Arg(&IID_IZVAddIn), Arg(&out)})) ||
      !round.Note("AddRef", plugin.Call(object, kAddRef)) ||
      !round.Note("Release", plugin.Call(object, kRelease)) || !UseIdentity(round, object) ||
      !round.Note("AttachHost", AttachLent(plugin, object, host)) || !UseEvents(round, object, host)) {
    return;
  }
  if (with_window) {
    try {
      ConfigureAndClose(plugin, object, nullptr);
      round.Note("Configure", {});
    } catch (const CheckFailure& failure) {
      round.NoteFailure(failure);
      return;
    }
  }
  if (!round.Note("DetachHost", plugin.Call(object, kDetachHost)) ||
      !round.Note("Release", plugin.Call(object, kRelease))) {
    return;
  }
  IZVAddIn* second = nullptr;
  if (round.Note("RegisterPlugIn", plugin.Register(&second)) && second)
    round.Note("Release", plugin.Call(second, kRelease));
}

// The first call that came back on a 16-byte boundary and not at 4 mod 16.
std::optional<std::size_t> FirstMisalignedFault(const std::vector<Use>& aligned,
                                                const std::vector<Use>& misaligned) {
  for (std::size_t i = 0; i < misaligned.size() && i < aligned.size(); ++i) {
    if (aligned[i].returned && !misaligned[i].returned) return i;
  }
  return std::nullopt;
}

// Whether the call came back in a third round, on a 16-byte boundary again: a call
// that fails in a second round of any kind (a plug-in that cannot make a second
// object, say) is no matter of alignment.
bool ReturnsAgain(const std::vector<Use>& again, std::size_t call) {
  return call < again.size() && again[call].returned;
}

std::string AlignmentFinding(const Use& fault) {
  return fault.escape + " when called with the stack at " + std::to_string(kWin32Misalignment) +
         " mod 16, where the same call on a 16-byte boundary came back: it needs a 16-byte aligned stack, "
         "and "
         "Win32 promises 4 bytes (hosts built by MSVC or Delphi call with that); build with "
         "-mincoming-stack-boundary=2, or give the slots __attribute__((force_align_arg_pointer))";
}

}  // namespace

Outcome CheckCpuState(const CheckContext& context) {
  ProbedPlugin plugin(context.plugin);
  const bool with_window = CanShowWindows();
  CheckingHost host;
  CheckingHost second_host;
  CheckingHost third_host;  // all three outlive the module, which may hold them to the end
  char given[96];
  std::snprintf(given, sizeof given, "the host's x87 control word 0x%04X, MXCSR 0x%04X: Windows' defaults",
                kWindowsX87Control, static_cast<unsigned>(kWindowsMxcsr));
  Log().Line(given);
  Log().Line("-- every slot, called with the stack on a 16-byte boundary");
  Round aligned(plugin);
  UseEverySlot(aligned, host, with_window);
  Log().Line("-- every slot again, called with the stack at " + std::to_string(kWin32Misalignment) +
             " mod 16");
  plugin.set_misalignment(kWin32Misalignment);
  Round misaligned(plugin);
  UseEverySlot(misaligned, second_host, with_window);
  plugin.set_misalignment(0);
  const std::optional<std::size_t> fault = FirstMisalignedFault(aligned.uses(), misaligned.uses());
  bool misalignment_to_blame = false;
  if (fault) {
    Log().Line(
        "-- every slot once more, on a 16-byte boundary, to see whether the fault follows the alignment");
    Round again(plugin);
    UseEverySlot(again, third_host, with_window);
    misalignment_to_blame = ReturnsAgain(again.uses(), *fault);
  }
  plugin.Unload();

  std::vector<ProbedPlugin::CpuFinding> found = plugin.cpu_findings();
  if (misalignment_to_blame)
    found.push_back({CpuChange::kAlignment, AlignmentFinding(misaligned.uses()[*fault])});
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.rank < b.rank; });
  Findings findings;
  for (const ProbedPlugin::CpuFinding& finding : found) findings.Add(finding.text);
  return findings.Verdict(with_window ? "" : "Configure not called: no display");
}

}  // namespace vex::validate
