#include "validation/probed_plugin.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "harness/call_sites.h"
#include "harness/early_load.h"
#include "harness/plugin_library.h"
#include "harness/stack_probe.h"
#include "harness/stopwatch.h"
#include "harness/system_text.h"
#include "harness/thread_census.h"
#include "validation/call_texts.h"
#include "validation/check_log.h"
#include "validation/check_protocol.h"
#include "validation/log_text.h"
#include "validation/stray_calls.h"
#include "validation/unload_watch.h"

namespace vex::validate {

namespace {

// A thread of the plug-in's own may hold a reference to its module and give it back
// as it ends (FreeLibraryAndExitThread): the module then goes a moment after the
// host's FreeLibrary, once that thread has run. It is given this long, and the
// threads that started in its image the rest of that time to end, so that none is
// still ending when the check's process ends (under Wine such a thread prints a
// client error into the check's output).
constexpr double kHeldModuleGoesWithin = 1.0;

void LetThreadsEnd(const ImageRange& image, const Stopwatch& waiting) {
  for (const ThreadInImage& thread : ThreadsInImage(image, {})) {
    const double left = kHeldModuleGoesWithin - waiting.seconds();
    if (thread.how != ThreadInImage::kStartedThere || left <= 0) continue;
    const unique_handle handle(OpenThread(SYNCHRONIZE, FALSE, thread.id));
    if (handle) WaitForSingleObject(handle.get(), static_cast<DWORD>(left * 1000));
  }
}

bool GoesSoon(const std::wstring& path, const ImageRange& image) {
  const Stopwatch waiting;
  while (GetModuleHandleW(path.c_str())) {
    if (waiting.seconds() > kHeldModuleGoesWithin) return false;
    Sleep(1);
  }
  LetThreadsEnd(image, waiting);
  return true;
}

// The slots' names and byte counts come from the header's list; what the validator
// adds is how each one is called and what its pushed words are.
constexpr SlotInfo Described(int slot, bool has_result, const char* stack) {
  return {kAddInSlots[slot].name, kAddInSlots[slot].bytes, has_result, stack};
}

}  // namespace

const SlotInfo kSlots[kSlotCount] = {
    Described(kQueryInterface, false, "interface pointer, identifier, out location"),
    Described(kAddRef, false, "interface pointer"),
    Described(kRelease, false, "interface pointer"),
    Described(kReportId, true, "result location, interface pointer"),
    Described(kReportName, true, "result location, interface pointer"),
    Described(kReportVersion, true, "result location, interface pointer"),
    Described(kReportDescription, true, "result location, interface pointer, language"),
    Described(kReportEmail, true, "result location, interface pointer"),
    Described(kReportHomePage, true, "result location, interface pointer"),
    Described(kReportCopyright, true, "result location, interface pointer"),
    Described(kReportMinHostVersion, true, "result location, interface pointer"),
    Described(kAttachHost, false, "interface pointer, host"),
    Described(kConfigure, false, "interface pointer, text"),
    Described(kDetachHost, false, "interface pointer"),
    Described(kHandleEvent, true, "result location, interface pointer, text, text"),
};

namespace {

struct CodeName {
  DWORD code;
  const char* name;
};

const CodeName kHardware[] = {
    {EXCEPTION_ACCESS_VIOLATION, "an access violation"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "an illegal instruction"},
    {EXCEPTION_PRIV_INSTRUCTION, "a privileged instruction"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "an integer division by zero"},
    {EXCEPTION_INT_OVERFLOW, "an integer overflow"},
    {EXCEPTION_STACK_OVERFLOW, "a stack overflow"},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "an array bounds fault"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "a misaligned access"},
    {EXCEPTION_IN_PAGE_ERROR, "a page that could not be read in"},
    {EXCEPTION_BREAKPOINT, "a breakpoint"},
    {EXCEPTION_SINGLE_STEP, "a single step trap"},
    {EXCEPTION_NONCONTINUABLE_EXCEPTION, "a non-continuable exception continued"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "a floating-point division by zero"},
    {EXCEPTION_FLT_INVALID_OPERATION, "an invalid floating-point operation"},
    {EXCEPTION_FLT_OVERFLOW, "a floating-point overflow"},
    {EXCEPTION_FLT_STACK_CHECK, "a floating-point stack fault"},
    {0xC0000409, "a stack buffer overrun (fast fail)"},
};

constexpr DWORD kMicrosoftCxx = 0xE06D7363;  // "\xE0msc"
constexpr DWORD kGccCxx = 0x20474343;        // "GCC ", the SEH-based unwinders
constexpr DWORD kClrException = 0xE0434352;  // "\xE0CCR"
constexpr DWORD kDelphiException = 0x0EEDFADE;

std::string Code(DWORD code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

std::string AccessViolation(const UnwoundException& e) {
  if (e.parameters.size() < 2) return "an access violation";
  const char* how = e.parameters[0] == 0 ? "reading" : e.parameters[0] == 8 ? "executing" : "writing";
  return std::string("an access violation ") + how + " " + Hex(e.parameters[1]);
}

constexpr std::size_t kMessageShown = 160;

// A structured failure may carry the address of its message first, as Vexlorin's do.
std::string MessageOf(const UnwoundException& e) {
  if (e.parameters.empty()) return "";
  const void* address = reinterpret_cast<const void*>(e.parameters[0]);
  std::optional<std::wstring> text = ReadableTerminatedText(address, kMessageShown);
  if (!text) {
    text = ReadableText(address, kMessageShown);
    if (!text) return "";
    *text += L"...";
  }
  return text->empty() ? "" : " " + ShortQuoted(*text);
}

// RaiseException raises from inside the system's DLLs: the address says nothing of
// the plug-in.
std::string Origin(const void* address) {
  const std::string where = WhereInProcess(address);
  for (const char* system : {"kernelbase.dll", "kernel32.dll", "ntdll.dll"}) {
    if (where.rfind(system, 0) == 0) return " (raised through RaiseException)";
  }
  return " at " + where;
}

// "result location 0x0060FE10, interface pointer 0x00A01230": the words pushed,
// named after the slot table's list.
std::string Arguments(const char* labels, const std::vector<std::uint32_t>& pushed) {
  std::string shown;
  std::string rest = labels;
  for (const std::uint32_t word : pushed) {
    const std::size_t comma = rest.find(", ");
    const std::string label = rest.substr(0, comma);
    rest = comma == std::string::npos ? "" : rest.substr(comma + 2);
    shown += (shown.empty() ? "" : ", ") + (label.empty() ? "" : label + " ") + Hex(word);
  }
  return shown;
}

// The table holds the slots' addresses in slot order.
const void* SlotFunction(IZVAddIn* plugin, int slot) {
  return reinterpret_cast<void* const*>(plugin->lpVtbl)[slot];
}

HMODULE ModuleAt(const void* address) {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCWSTR>(address), &module);
  return module;
}

bool IsValidatorCode(const void* address) {
  return ModuleAt(address) == GetModuleHandleW(nullptr);
}

// The plug-in's call nearest the fault on the stack, and the import it called there.
struct PluginCall {
  const void* returns;
  const char* callee;  // null where it cannot be told
};

// A word on the stack that looks like a return address may be one left by an
// earlier call in a frame's unused room: a call through an import whose function
// lies in another module than the one that faulted is no call that led to the
// fault. The nearest other one is, named where it went through an import.
std::optional<PluginCall> PluginCallOf(const UnwoundException& e) {
  const HMODULE plugin = LoadedPlugin();
  if (!plugin) return std::nullopt;
  const ImageRange range = RangeOf(plugin);
  if (range.Holds(e.address)) return std::nullopt;
  const HMODULE faulted = ModuleAt(e.address);
  for (const void* returns : e.returns) {
    if (!range.Holds(returns)) continue;
    const std::optional<ImportCall> call = ImportCalledBefore(plugin, returns);
    if (!call) return PluginCall{returns, nullptr};
    if (faulted && ModuleAt(call->target) == faulted) return PluginCall{returns, call->name};
  }
  return std::nullopt;
}

// A fault in a function the plug-in called is the plug-in's call: told at its call
// site. One in a stand-in of the validator's import watch is told as the function
// it stands in for, whose real one faults the same way; one in the C runtime or a
// system DLL where it happened too.
Escape Hardware(const UnwoundException& e, const std::string& what) {
  const std::string seen = what + " (" + Code(e.code) + ")";
  const std::string at = WhereInProcess(e.address);
  const std::optional<PluginCall> call = PluginCallOf(e);
  if (!call) return {Escape::kHardware, e, seen + " at " + at, at};
  const std::string from = "called from " + WhereInProcess(call->returns);
  if (IsValidatorCode(e.address)) {
    // Through a register: the host's interface, or a stand-in looked up at run time.
    const std::string called = call->callee
                                   ? std::string(call->callee) + ", " + from
                                   : "a call into the validator from " + WhereInProcess(call->returns);
    return {Escape::kHardware, e, called + ", faulted: " + seen, called};
  }
  const std::string place = at + (call->callee ? ", in " + std::string(call->callee) + ", " : ", ") + from;
  return {Escape::kHardware, e, seen + " at " + place, place};
}

}  // namespace

Escape Classify(const UnwoundException& e) {
  const std::string at = WhereInProcess(e.address);
  const std::string where = " at " + at;
  const auto told = [&](Escape::Kind kind, const std::string& description) {
    return Escape{kind, e, description, at};
  };
  if (e.code == kHostFailureCode)
    return told(Escape::kHostFailure, "the host's own failure (" + Code(e.code) + ")" + where);
  if (e.code == kMicrosoftCxx)
    return told(Escape::kLanguage, "a C++ exception (Microsoft C++, " + Code(e.code) + ")" + where);
  if (e.code == kGccCxx)
    return told(Escape::kLanguage, "a C++ exception (GCC, " + Code(e.code) + ")" + where);
  if (e.code == kClrException)
    return told(Escape::kLanguage, "a .NET exception (" + Code(e.code) + ")" + where);
  if (e.code == EXCEPTION_ACCESS_VIOLATION) return Hardware(e, AccessViolation(e));
  for (const CodeName& hardware : kHardware) {
    if (hardware.code == e.code) return Hardware(e, hardware.name);
  }
  if (e.code == kDelphiException)
    return told(Escape::kStructured, "a Delphi exception object (" + Code(e.code) + ")" + where);
  return told(Escape::kStructured, "a structured failure " + Code(e.code) + MessageOf(e) + Origin(e.address));
}

// --- The plug-in under test

namespace {

// What the probed load needs: the file, and the watches that take the module before
// its entry point runs.
struct LoadRequest {
  const std::wstring* path;
  StringLedger* ledger;
  const std::vector<ModuleWatch*>* watches;
  EarlyLoad result;
};

// Called through the probe, so that what the DLL's constructors and DllMain leave
// in the CPU state is seen like a slot's.
HMODULE __stdcall LoadWatched(LoadRequest* request) {
  StringLedger* const ledger = request->ledger;
  const std::vector<ModuleWatch*>& watches = *request->watches;
  // Each watch takes the module once: a watch that declined is asked again later.
  bool texts = !ledger;
  std::vector<bool> taken(watches.size(), false);
  request->result = LoadBeforeEntry(*request->path, LOAD_WITH_ALTERED_SEARCH_PATH, [&](HMODULE module) {
    texts = texts || ledger->Watch(module);
    bool all = texts;
    for (std::size_t i = 0; i < watches.size(); ++i) {
      taken[i] = taken[i] || watches[i]->Watch(module);
      all = all && taken[i];
    }
    return all;
  });
  return request->result.module;
}

}  // namespace

// The books open before the module loads, and its string functions are watched
// before DllMain runs: what it looks up or makes there is seen too.
ProbedPlugin::ProbedPlugin(const std::wstring& path, bool watch_texts,
                           std::initializer_list<ModuleWatch*> also)
    : path_(path), module_(nullptr) {
  if (watch_texts) ledger_ = std::make_unique<StringLedger>(StringLedger::BooksOnly{}, true);
  watches_.push_back(&process_calls_);
  watches_.insert(watches_.end(), also.begin(), also.end());
  LoadRequest request{&path, ledger_.get(), &watches_, {}};
  const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const Stopwatch loading;
  const CallResult loaded =
      Probe("LoadLibraryExW", "load request", 4, reinterpret_cast<const void*>(&LoadWatched), {Arg(&request)},
            true, "LoadLibrary (the DLL's constructors and DllMain)");
  load_seconds_ = loading.seconds();
  SetErrorMode(old_mode);
  module_ = loaded.escape ? nullptr : request.result.module;
  // The file check tells why; no other check can be made.
  if (!module_) {
    throw CheckSkipped("the plug-in does not load: " + SystemMessage(request.result.error) +
                       " (see the file check)");
  }
  watched_before_entry_ = request.result.before_entry;
  KnowPluginImage(module_);
  register_ = RegisterPlugInOf(module_);
  if (!register_) throw CheckSkipped("the plug-in exports no RegisterPlugIn (see the file check)");
  if (!ledger_) {
    texts_unseen_ = "the validator does not watch its texts here";
  } else if (!ledger_->watching()) {
    texts_unseen_ = "it imports no automation-string function of oleaut32 the validator can watch";
  } else if (!request.result.before_entry) {
    texts_unseen_ = "its DllMain ran before the validator could watch its automation-string functions";
  }
  Log().Line("loaded " + Utf8(path) + " at " + Hex(module_) +
             (texts_unseen_.empty() ? "" : "; " + texts_unseen_));
}

ProbedPlugin::~ProbedPlugin() {
  Unload();
}

bool ProbedPlugin::Unload() {
  if (!module_) return true;
  // Under a watch that tells a DllMain that never returns as that, and through the
  // probe, so that what DllMain leaves in the CPU state is seen like a slot's.
  const ImageRange image = RangeOf(module_);
  {
    const UnloadWatch watch(module_);
    const Stopwatch unloading;
    Probe("DllMain at unload, FreeLibrary", "module", 4, reinterpret_cast<const void*>(&FreeLibrary),
          {Arg(module_)}, true, "FreeLibrary (the DLL's destructors and DllMain)");
    unload_seconds_ = unloading.seconds();
  }
  module_ = nullptr;
  if (ledger_) ledger_->ModuleUnloaded();
  for (ModuleWatch* watch : watches_) watch->ModuleUnloaded();
  DrainLedgerEvents();
  const bool at_once = GetModuleHandleW(path_.c_str()) == nullptr;
  const bool gone = at_once || GoesSoon(path_, image);
  if (gone) NoteUnloadedImage(image.begin, image.end);
  Log().Line(at_once ? "unloaded"
             : gone  ? "unloaded a moment after FreeLibrary returned (a reference of its own, given back)"
                     : "FreeLibrary returned, and the module is still loaded a second later");
  return gone;
}

CallResult ProbedPlugin::Probe(const char* name, const char* labels, int expected_bytes, const void* function,
                               const std::vector<std::uint32_t>& pushed, bool has_value,
                               const char* told_as) {
  CallResult result;
  result.bytes_removed = -1;
  Log().Line(CallLine(std::string(name) + "(" + Arguments(labels, pushed) +
                      (misalignment_ ? ") at " + std::to_string(misalignment_) + " mod 16" : ")")));
  Log().EnterCall(name);
  BeginCallTexts();
  const ProbeRecovery recovery;
  ProbedCall probed{};
  const std::optional<UnwoundException> escaped = RunUnwinding(
      [&] {
        probed = CallProbed(function, pushed.data(), pushed.size(), misalignment_);
        result.last_error = GetLastError();
        result.value = probed.result;
        result.bytes_removed = probed.bytes_removed;
      },
      [](const EXCEPTION_RECORD&) { return true; });
  if (escaped) recovery.Recover();
  Log().LeaveCall();
  result.texts = EndCallTexts();
  const std::string told = told_as ? told_as : name;
  NoteThreadNaming(told, ProcessCallWatch::TakeUnguardedThreadNames());
  if (ProcessCallWatch::ClipboardLeftOpen()) NoteClipboardLeftOpen(told);
  if (escaped) {
    result.escape = Classify(*escaped);
    // The host's own failure coming back is what a failing host asks for; the check
    // that raised it judges it. Anything else leaving a slot is marked.
    const bool asked_for = result.escape->kind == Escape::kHostFailure;
    Log().Line(std::string(asked_for ? "  " : "  ! ") + name +
               (asked_for ? " let the host's own failure pass back to it"
                          : " let out " + result.escape->description));
    return result;
  }
  Log().Line("  " + (has_value ? "returned " + Hex(result.value) + ", " : std::string()) + "removed " +
             std::to_string(result.bytes_removed) + " bytes");
  if (result.bytes_removed != expected_bytes) {
    stack_findings_.push_back(std::string(name) + " removed " + std::to_string(result.bytes_removed) +
                              " argument bytes; the interface says " + std::to_string(expected_bytes));
    Log().Line("  ! " + stack_findings_.back());
  }
  NoteCpuChanges(told_as ? told_as : name, probed);
  return result;
}

void ProbedPlugin::NoteClipboardLeftOpen(const std::string& told_as) {
  ProcessCallWatch::CloseClipboardLeftOpen();
  Log().Line("  ! " + told_as +
             " returned with the clipboard open (its OpenClipboard had no CloseClipboard); closed");
  const std::string finding =
      told_as +
      " opened the clipboard (OpenClipboard) and returned with it open: the clipboard is the desktop's, and "
      "while the host's thread has it open no other program can copy or paste; a CloseClipboard on every way "
      "out of the code that opened it";
  if (std::find(clipboard_findings_.begin(), clipboard_findings_.end(), finding) == clipboard_findings_.end())
    clipboard_findings_.push_back(finding);
}

void ProbedPlugin::NoteThreadNaming(const std::string& told_as,
                                    const std::vector<UnguardedThreadName>& named) {
  if (named.empty()) return;
  const UnguardedThreadName& first = named.front();
  const std::string whom =
      "\"" + first.name + "\" for " +
      (first.thread == static_cast<DWORD>(-1) ? std::string("the calling thread")
                                              : "thread " + std::to_string(first.thread));
  Log().Line("  ! " + told_as + " raised the thread-naming exception (" + whom +
             ") with no handler of its own to take it");
  const std::string finding =
      told_as + " raised the thread-naming exception (0x406D1388, " + whom +
      ") with no handler of the plug-in's to take it: only a debugger takes that exception, and without one "
      "Windows hands it to the host's handlers, which end a host that has none; raise it inside a frame "
      "handler of the plug-in's own (__try/__except) or under a vectored handler of its own that continues "
      "it, or name the thread with SetThreadDescription";
  if (std::find(thread_naming_findings_.begin(), thread_naming_findings_.end(), finding) ==
      thread_naming_findings_.end())
    thread_naming_findings_.push_back(finding);
}

void ProbedPlugin::NoteCpuChanges(const std::string& told_as, const ProbedCall& call) {
  for (const CpuChange& change : CpuChanges(call)) {
    const std::string text = told_as + " " + change.text;
    Log().Line("  ! " + text + "; put back");
    const std::string seen = told_as + "|" + change.what;
    if (std::find(cpu_seen_.begin(), cpu_seen_.end(), seen) != cpu_seen_.end()) continue;
    cpu_seen_.push_back(seen);
    cpu_findings_.push_back({change.rank, text});
  }
}

CallResult ProbedPlugin::Register(IZVAddIn** variable) {
  return Probe("RegisterPlugIn", "variable", ZV_REGISTER_PLUGIN_BYTES,
               reinterpret_cast<const void*>(register_), {Arg(variable)}, false);
}

CallResult ProbedPlugin::Call(IZVAddIn* plugin, int slot, std::initializer_list<std::uint32_t> arguments) {
  std::vector<std::uint32_t> pushed{Arg(plugin)};
  pushed.insert(pushed.end(), arguments.begin(), arguments.end());
  const SlotInfo& info = kSlots[slot];
  return Probe(info.name, info.stack, info.bytes, SlotFunction(plugin, slot), pushed, slot <= kRelease);
}

CallResult ProbedPlugin::CallWithResult(void* location, IZVAddIn* plugin, int slot,
                                        std::initializer_list<std::uint32_t> arguments) {
  const SlotInfo& info = kSlots[slot];
  auto* word = reinterpret_cast<std::uintptr_t*>(plugin);
  const std::uintptr_t table = *word;
  std::vector<std::uint32_t> pushed{Arg(location), Arg(plugin)};
  pushed.insert(pushed.end(), arguments.begin(), arguments.end());
  CallResult result = Probe(info.name, info.stack, info.bytes, SlotFunction(plugin, slot), pushed, false);
  if (*word != table) {
    result.written_over_interface = *word;
    Log().Line("  ! " + std::string(info.name) + " wrote " + Hex(*word) + " (" +
               TextForLog(reinterpret_cast<void*>(*word)) + ") over the interface's table pointer " +
               Hex(table) + "; put back");
    *word = table;
  }
  return result;
}

void ExpectNoEscape(const CallResult& call, const std::string& what) {
  if (call.escape)
    throw CheckFailure(what + " let out " + call.escape->description + "; " + kNothingLeavesASlot);
}

// The exception's first two words: 1 for a write (8 for execution), then the address.
std::optional<FaultedAccess> AccessViolationOf(const CallResult& call) {
  if (!call.escape || call.escape->exception.code != EXCEPTION_ACCESS_VIOLATION) return std::nullopt;
  const std::vector<ULONG_PTR>& parameters = call.escape->exception.parameters;
  if (parameters.size() < 2) return std::nullopt;
  return FaultedAccess{reinterpret_cast<const void*>(parameters[1]), parameters[0] == 1};
}

}  // namespace vex::validate
