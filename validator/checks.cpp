#include "validator/checks.h"

#include <algorithm>

#include "validator/call_texts.h"
#include "validator/check_log.h"
#include "validator/log_text.h"

namespace vex::validate {

const std::vector<CheckInfo>& AllChecks() {
  static const std::vector<CheckInfo> checks = {
      {"file",
       "a 32-bit PE DLL, RegisterPlugIn exported by name and undecorated, every imported DLL and function "
       "present, loads",
       CheckFile, false},
      {"register",
       "RegisterPlugIn: a new object each call, counted once, the variable's old reference released, a null "
       "argument survived",
       CheckRegister, false},
      {"iunknown",
       "QueryInterface, AddRef, Release: one pointer for IZVAddIn and IUnknown, E_NOINTERFACE and a null out "
       "otherwise, counts returned, atomic across threads",
       CheckIUnknown, false},
      {"stack", "every slot and RegisterPlugIn remove exactly the argument bytes of the slot table",
       CheckStack, false},
      {"cpu-state",
       "every slot, RegisterPlugIn, LoadLibrary and FreeLibrary keep EBX, ESI, EDI, EBP, the direction flag, "
       "the x87 control word and stack and MXCSR; every slot works with the stack at 4 mod 16",
       CheckCpuState, false},
      {"texts",
       "every text slot: the result location first, a fresh automation string stored, the old text released "
       "once, the new one the caller's; the description in several languages, each lent read-only",
       CheckTexts, false},
      {"attach",
       "AttachHost and DetachHost: the host counted and released, detach twice, attach twice, the last "
       "Release while attached, no call through a host once released",
       CheckAttach, false},
      {"events",
       "events against a scripted host: every reply released exactly once, no lent text freed, written or "
       "kept, every text sent an automation string, RunAction on the event's thread, HandleEvent's result "
       "location untouched",
       CheckEvents, false},
      {"soak",
       "--events events: no kernel handle, GDI or USER object, heap block or committed memory "
       "left behind per event",
       CheckSoak, false},
      {"host-failure",
       "a host that fails inside RunAction, at requests the plug-in makes: the failure unwinds through the "
       "plug-in to the host, the next event works, nothing leaks",
       CheckHostFailure, false},
      {"escapes",
       "hostile replies and languages: no C++ exception or access violation leaves a slot; a structured "
       "failure is "
       "reported with its code and message",
       CheckEscapes, false},
      {"bad-calls",
       "null result locations, QueryInterface without an out location or identifier, a null host, events "
       "before "
       "attach and after detach",
       CheckBadCalls, false},
      {"reload", "loaded, used and unloaded --cycles times: handles, TLS slots and memory per cycle",
       CheckReload, false},
      {"unload",
       "after FreeLibrary: no timer, message hook, vectored handler, exception filter, window or thread "
       "of the plug-in's left, nothing calls into the unloaded image, DllMain returns",
       CheckUnload, false},
      {"process-state",
       "the current directory, the DLL search directory and the thread's priority as the plug-in "
       "found them; no file left outside its own places",
       CheckProcessState, false},
      {"exit",
       "a process that ends with the plug-in still loaded ends cleanly: DllMain at exit neither "
       "crashes nor hangs",
       CheckExit, false},
      {"configure",
       "Configure: a window of the calling thread, the host's windows disabled meanwhile, an end on a close "
       "request (needs a display)",
       CheckConfigure, false},
      {"stack-depth",
       "an event against 100,000 downloads on a thread with a 1 MiB stack, a Windows program's default: no "
       "overflow",
       CheckStackDepth, false},
      {"messages",
       "events leave the host's posted messages and its WM_QUIT in its queue and dispatch none of them",
       CheckMessages, false},
      {"timing",
       "an event against 100 downloads within --event-limit (a warning above 3 ms); the time of one against "
       "10,000",
       CheckTiming, true},
  };
  return checks;
}

const CheckInfo* FindCheck(const std::string& name) {
  for (const CheckInfo& check : AllChecks()) {
    if (name == check.name) return &check;
  }
  return nullptr;
}

void Findings::Add(const std::string& finding, Severity severity) {
  Log().Line("  finding: " + finding);
  list_.push_back({finding, severity});
}

Outcome Findings::Verdict(const std::string& note_when_passed) const {
  if (list_.empty()) return {Outcome::kPass, note_when_passed};
  const auto worst = std::max_element(
      list_.begin(), list_.end(), [](const Finding& a, const Finding& b) { return a.severity < b.severity; });
  std::string text = worst->text;
  if (list_.size() > 1) {
    text += " (and " + std::to_string(list_.size() - 1) + " more finding" + (list_.size() > 2 ? "s" : "") +
            " in the log)";
  }
  return {Outcome::kFail, text};
}

HostText LendText(const wchar_t* text) {
  return StringLedger::AllocateLent(text, static_cast<UINT>(std::wcslen(text)));
}

std::vector<std::string> TextsTheModuleKept() {
  std::vector<std::string> kept;
  for (const auto& [text, entry] : StringLedger::Live()) {
    if (entry.made_by == Party::kModule && entry.owner == Party::kModule)
      kept.push_back("text #" + std::to_string(entry.serial) + " " + TextForLog(text));
  }
  return kept;
}

std::vector<std::string> WrongFrees(const std::vector<LedgerEvent>& events) {
  std::vector<std::string> wrong;
  for (const LedgerEvent& event : events) {
    if (event.by != Party::kModule) continue;
    if (event.kind == LedgerEvent::kDoubleFree || event.kind == LedgerEvent::kLentFree ||
        event.kind == LedgerEvent::kForeignFree) {
      wrong.push_back(Describe(event).substr(2));
    }
  }
  return wrong;
}

void ReadIdentity(ProbedPlugin& plugin, IZVAddIn* object) {
  const unique_bstr language(SysAllocString(L"english"));
  for (const int slot : kTextSlots) {
    unique_bstr text;
    ExpectNoEscape(slot == kReportDescription
                       ? plugin.CallWithResult(text.address(), object, slot, {Arg(language.get())})
                       : plugin.CallWithResult(text.address(), object, slot),
                   kSlots[slot].name);
  }
}

void RaiseEvent(ProbedPlugin& plugin, IZVAddIn* object) {
  std::uintptr_t untouched = 0;
  ExpectNoEscape(plugin.CallWithResult(&untouched, object, kHandleEvent, {0, 0}), "HandleEvent");
}

TextLayout ProbeTextLayout(ProbedPlugin& plugin, IZVAddIn* object) {
  HostText location = nullptr;
  const CallResult call = plugin.CallWithResult(&location, object, kReportId);
  ExpectNoEscape(call, "ReportId");
  if (location) {
    StringLedger::Transfer(location, Party::kHost);
    StringLedger::Free(location);
    return TextLayout::kResultFirst;
  }
  if (call.written_over_interface) {
    // What it stored is a text it handed over; the caller frees it.
    auto* stored = reinterpret_cast<BSTR>(*call.written_over_interface);
    if (StringLedger::Find(stored)) {
      StringLedger::Transfer(stored, Party::kHost);
      StringLedger::Free(stored);
    }
    return TextLayout::kSelfFirst;
  }
  return TextLayout::kNothingStored;
}

void NeedResultFirst(ProbedPlugin& plugin, IZVAddIn* object) {
  if (ProbeTextLayout(plugin, object) == TextLayout::kSelfFirst)
    throw CheckSkipped("the text slots take the interface pointer first (see the texts check)");
}

}  // namespace vex::validate
