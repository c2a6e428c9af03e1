// After FreeLibrary nothing of the plug-in's may run: its code is gone, and what it
// left pointing there calls into whatever the address holds next. The check uses
// the plug-in once, unloads it and looks for what is left: the timers, hooks and
// vectored handlers it set (booked through its imports, and taken away again, so
// that the host survives the check), the unhandled-exception filter, its windows,
// and threads that run its code. Then it does what a host does next (takes its
// messages, makes a window, raises and handles an exception, waits a moment) with
// the image's addresses made inaccessible, and tells every call that lands there.
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "harness/lasting_ledger.h"
#include "harness/object_ledger.h"
#include "harness/process_resources.h"
#include "harness/scripted_host.h"
#include "harness/system_text.h"
#include "harness/thread_census.h"
#include "harness/unwinding.h"
#include "validation/check_log.h"
#include "validation/display.h"
#include "validation/log_text.h"
#include "validation/plugin_session.h"
#include "validation/unload_watch.h"
#include "validator/checks.h"

namespace vex::validate {
namespace {

constexpr DWORD kProbeException = 0xE0564C44;  // raised and handled by the check itself
constexpr DWORD kPumpMilliseconds = 150;
constexpr UINT kProbeMessage = WM_APP + 0x56;
constexpr UINT kSystemTimer = 0x0118;  // WM_SYSTIMER, a caret's blink and its kin

// --- A call into the unloaded image

struct Landing {
  DWORD thread;
  const void* at;       // the instruction that faulted
  const void* address;  // what it touched
  const void* returns;  // the word on the stack when the fault is a call into the image
};

// Told by a vectored handler, on any thread: a fixed array, nothing allocated. A
// call into the image on the check's thread gets a stand-in there that returns at
// once, removing the argument bytes of the callback the host's call at hand makes
// (ExpectCallbacksOf), so that whoever called goes on, and so does the check; on
// any other thread the thread is ended.
class Trap {
 public:
  explicit Trap(const ImageRange& range) : range_(range), thread_(GetCurrentThreadId()) {
    trap_ = this;
    handler_ = AddVectoredExceptionHandler(1, OnException);
  }
  ~Trap() {
    RemoveVectoredExceptionHandler(handler_);
    trap_ = nullptr;
    if (reserved_) VirtualFree(reserved_, 0, MEM_RELEASE);
  }
  Trap(const Trap&) = delete;
  Trap& operator=(const Trap&) = delete;

  // The image's addresses, taken so that nothing else is mapped there and every
  // access faults.
  void Reserve() {
    reserved_ = VirtualAlloc(reinterpret_cast<void*>(range_.begin), range_.end - range_.begin,
                             MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
  }
  // The argument bytes a stand-in removes, for the callbacks the next step provokes.
  void ExpectCallbacksOf(WORD argument_bytes) { argument_bytes_ = argument_bytes; }

  std::vector<Landing> landings() const {
    const std::size_t count = std::min<std::size_t>(count_.load(), std::size(landings_));
    return {landings_, landings_ + count};
  }

 private:
  static LONG CALLBACK OnException(EXCEPTION_POINTERS* info);
  // A thread that ran into the image has nowhere to return to.
  [[noreturn]] static void WINAPI Park() { ExitThread(0); }
  // "xor eax, eax; ret N" at the address, on a page of breakpoints.
  bool PlantStandIn(void* at) const;

  ImageRange range_;
  DWORD thread_;
  PVOID handler_ = nullptr;
  void* reserved_ = nullptr;
  WORD argument_bytes_ = 4;
  Landing landings_[16] = {};
  std::atomic<std::size_t> count_{0};
  static Trap* trap_;
};

Trap* Trap::trap_ = nullptr;

bool Trap::PlantStandIn(void* at) const {
  if (!reserved_) return false;
  const SIZE_T page = 4096;
  auto* first = reinterpret_cast<unsigned char*>(reinterpret_cast<std::uintptr_t>(at) & ~(page - 1));
  MEMORY_BASIC_INFORMATION region;
  if (!VirtualQuery(first, &region, sizeof region)) return false;
  DWORD old;
  if (region.Protect == PAGE_NOACCESS) {
    if (!VirtualProtect(first, page, PAGE_EXECUTE_READWRITE, &old)) return false;
    std::fill(first, first + page, static_cast<unsigned char>(0xCC));
  }
  auto* code = static_cast<unsigned char*>(at);
  if (code + 5 > first + page) return false;
  const unsigned char stand_in[] = {0x31, 0xC0, 0xC2, static_cast<unsigned char>(argument_bytes_),
                                    static_cast<unsigned char>(argument_bytes_ >> 8)};
  std::copy(std::begin(stand_in), std::end(stand_in), code);
  FlushInstructionCache(GetCurrentProcess(), code, sizeof stand_in);
  return true;
}

LONG CALLBACK Trap::OnException(EXCEPTION_POINTERS* info) {
  Trap* trap = trap_;
  const EXCEPTION_RECORD& record = *info->ExceptionRecord;
  const bool fault = record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION;
  if (!trap || (!fault && record.ExceptionCode != EXCEPTION_BREAKPOINT)) return EXCEPTION_CONTINUE_SEARCH;
  // A breakpoint is one of the stand-ins' page, run into at another address.
  void* at = fault ? reinterpret_cast<void*>(info->ContextRecord->Eip) : record.ExceptionAddress;
  const auto* address = fault && record.NumberParameters >= 2
                            ? reinterpret_cast<const void*>(record.ExceptionInformation[1])
                            : at;
  if (!trap->range_.Holds(at) && !trap->range_.Holds(address)) return EXCEPTION_CONTINUE_SEARCH;
  std::uintptr_t returns = 0;
  if (trap->range_.Holds(at)) {
    SIZE_T read = 0;
    ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(info->ContextRecord->Esp), &returns,
                      sizeof returns, &read);
  }
  const std::size_t slot = trap->count_++;
  if (slot < std::size(trap->landings_))
    trap->landings_[slot] = {GetCurrentThreadId(), at, address, reinterpret_cast<const void*>(returns)};
  if (GetCurrentThreadId() != trap->thread_) {
    info->ContextRecord->Eip = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(&Park));
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (!trap->range_.Holds(at) || !trap->PlantStandIn(at))
    return EXCEPTION_CONTINUE_SEARCH;  // the step's frame
  info->ContextRecord->Eip = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(at));
  return EXCEPTION_CONTINUE_EXECUTION;
}

// --- Where things are

using Image = UnloadedImage;

// --- What it left, booked

const char* const kAfter = " after FreeLibrary";

const char* const kEndThreads =
    "end the plug-in's threads at DetachHost or the last Release and wait for them there (never in DllMain, "
    "where a thread cannot end)";

void TakeBackTimer(const BookedObject& timer, const Image& image, Findings& findings) {
  if (!KillTimer(reinterpret_cast<HWND>(timer.owner), timer.handle)) return;
  findings.Add("a timer the plug-in set (" + std::string(timer.made_by) + ", its procedure " +
               (timer.procedure ? "at " + image.Where(timer.procedure) : std::string("none")) +
               ") is still set" + kAfter +
               ": its next WM_TIMER calls into the unloaded image, and the host's message loop crashes; "
               "KillTimer it at DetachHost or the last Release");
}

void TakeBackHook(const BookedObject& hook, const Image& image, Findings& findings) {
  if (!UnhookWindowsHookEx(reinterpret_cast<HHOOK>(hook.handle))) return;
  findings.Add("a message hook the plug-in set (" + std::string(hook.made_by) + ", its procedure at " +
               image.Where(hook.procedure) + ") is still set" + kAfter +
               ": the host's next message calls into the unloaded image; UnhookWindowsHookEx it at "
               "DetachHost or the last Release");
}

void TakeBackHandler(const BookedObject& handler, const Image& image, Findings& findings) {
  const bool exception = std::string(handler.made_by) == "AddVectoredExceptionHandler";
  const ULONG removed = exception ? RemoveVectoredExceptionHandler(reinterpret_cast<PVOID>(handler.handle))
                                  : RemoveVectoredContinueHandler(reinterpret_cast<PVOID>(handler.handle));
  if (!removed) return;
  findings.Add("a vectored handler the plug-in added (" + std::string(handler.made_by) + ", at " +
               image.Where(handler.procedure) + ") is still in place" + kAfter +
               ": the host's next exception, even one it handles itself, calls into the unloaded image; "
               "RemoveVectoredExceptionHandler it at DetachHost or the last Release");
}

void TakeBackBooked(const std::vector<BookedObject>& left, const Image& image, Findings& findings) {
  for (const BookedObject& object : left) {
    if (object.kind == ObjectKind::kTimer) TakeBackTimer(object, image, findings);
    if (object.kind == ObjectKind::kHook) TakeBackHook(object, image, findings);
    if (object.kind == ObjectKind::kVectoredHandler) TakeBackHandler(object, image, findings);
  }
}

// --- What it left, seen

LPTOP_LEVEL_EXCEPTION_FILTER CurrentFilter() {
  const LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(current);
  return current;
}

void JudgeFilter(LPTOP_LEVEL_EXCEPTION_FILTER host_filter, const Image& image, Findings& findings) {
  const LPTOP_LEVEL_EXCEPTION_FILTER now = SetUnhandledExceptionFilter(host_filter);
  if (now == host_filter) return;
  const auto* at = reinterpret_cast<const void*>(now);
  if (image.range().Holds(at)) {
    findings.Add("the unhandled-exception filter is still the plug-in's (at " + image.Where(at) + ")" +
                 kAfter +
                 ": a crash of the host calls into the unloaded image instead of the host's own filter; put "
                 "back the filter SetUnhandledExceptionFilter answered before the plug-in goes");
  } else {
    findings.Add("the unhandled-exception filter is " + image.Where(at) +
                 " after the plug-in was used and unloaded, no longer the one the host set: the host's crash "
                 "handling is gone; a plug-in leaves the filter alone, or puts back the one it replaced");
  }
}

constexpr ULONG_PTR kDialogClass = 0x8002;  // the atom of the system's dialog class, #32770

bool IsDialog(HWND window) {
  return GetClassLongPtrW(window, GCW_ATOM) == kDialogClass;
}

// The procedure a window's messages go to: a dialog's own, or the window's.
const void* ProcedureOf(HWND window) {
  if (IsDialog(window)) {
    if (const auto dialog = reinterpret_cast<const void*>(GetWindowLongPtrW(window, DWLP_DLGPROC)))
      return dialog;
  }
  return reinterpret_cast<const void*>(GetWindowLongPtrW(window, GWLP_WNDPROC));
}

BOOL CALLBACK NoteThreadWindow(HWND window, LPARAM windows) {
  reinterpret_cast<std::vector<HWND>*>(windows)->push_back(window);
  return TRUE;
}

// A window whose procedure is gone is given the system's, so that it can go
// without a call into the image.
void JudgeWindows(const Image& image, Findings& findings) {
  std::vector<HWND> windows;
  EnumThreadWindows(GetCurrentThreadId(), NoteThreadWindow, reinterpret_cast<LPARAM>(&windows));
  for (HWND window : windows) {
    const void* procedure = ProcedureOf(window);
    if (!image.range().Holds(procedure)) continue;
    wchar_t type[128] = L"";
    GetClassNameW(window, type, 128);
    findings.Add("a window of the plug-in's (class " + Utf8(type) + ", its procedure at " +
                 image.Where(procedure) + ") is still there" + kAfter +
                 ": its next message calls into the unloaded image; DestroyWindow it at DetachHost or the "
                 "last Release");
    if (IsDialog(window)) SetWindowLongPtrW(window, DWLP_DLGPROC, 0);
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcW));
    DestroyWindow(window);
  }
}

void JudgeThreads(const std::vector<DWORD>& before, const Image& image, Findings& findings) {
  for (const ThreadInImage& thread : ThreadsInImage(image.range(), before)) {
    const std::string where = image.Where(thread.address);
    const std::string id = "thread " + std::to_string(thread.id);
    switch (thread.how) {
      case ThreadInImage::kStartedThere:
        findings.Add("a thread the plug-in started (" + id + ", at " + where + ") is still running" + kAfter +
                     ": when it next runs, it runs in the unloaded image; " + kEndThreads);
        break;
      case ThreadInImage::kRunsThere:
        findings.Add("a thread (" + id + ") is still running the plug-in's code at " + where + kAfter + "; " +
                     kEndThreads);
        break;
      case ThreadInImage::kReturnsThere:
        findings.Add("a thread (" + id + ") is in a call that returns into the plug-in's code at " + where +
                     kAfter + "; " + kEndThreads);
        break;
    }
  }
}

// --- What it registered that outlives it, booked

// A class by its atom, as MAKEINTATOM gives it.
LPCWSTR ClassAtom(const LastingObject& type) {
  return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(static_cast<ATOM>(type.handle)));
}

std::string Quoted(const std::wstring& name) {
  return name.empty() ? "" : "\"" + Utf8(name) + "\", ";
}

// A module by its file name where it is still loaded, or as it was asked for.
std::string ModuleName(const LastingObject& module) {
  wchar_t path[MAX_PATH] = L"";
  const DWORD length = GetModuleFileNameW(reinterpret_cast<HMODULE>(module.handle), path, MAX_PATH);
  if (length && length < MAX_PATH) return FileName(path);
  return module.name.empty() ? Hex(module.handle) : Utf8(module.name);
}

std::string LeftTimer(const LastingObject& timer, const Image& image) {
  const std::string due = timer.due_at == kNeverDue ? "" : ", due again after the unload";
  return "a " + std::string(LastingKindName(timer.kind)) + " the plug-in made (" + timer.made_by +
         ", its callback at " + image.Where(timer.procedure) + due + ") is still set" + kAfter +
         ": when it comes due, a thread of the system's pool calls into the unloaded image, and the host "
         "crashes; cancel it and wait for its callbacks (" +
         (timer.kind == LastingKind::kQueueTimer ? "DeleteTimerQueueTimer with INVALID_HANDLE_VALUE"
          : timer.kind == LastingKind::kRegisteredWait
              ? "UnregisterWaitEx with INVALID_HANDLE_VALUE"
              : "SetThreadpoolTimer(NULL), WaitForThreadpoolTimerCallbacks, CloseThreadpoolTimer") +
         ") in DetachHost or Release";
}

// One line for each thing left: what it is, what it does to the host, the mend.
std::string LeftBehind(const LastingObject& left, const Image& image) {
  switch (left.kind) {
    case LastingKind::kWindowClass:
      return "a window class the plug-in registered (" + Quoted(left.name) + left.made_by +
             ", its procedure at " + image.Where(left.procedure) + ") is still registered" + kAfter +
             ": a window the host makes of that class calls into the unloaded image, and a plug-in loaded "
             "again cannot register it; UnregisterClass it at DLL_PROCESS_DETACH";
    case LastingKind::kGlobalAtom:
      return "a global atom the plug-in added (" + Quoted(left.name) + left.made_by + ", " +
             std::to_string(left.references) + " reference(s)) is still in the table" + kAfter +
             ": that table is the whole session's, shared by every program, holds at most 16,384 atoms and "
             "is emptied only at log-off; GlobalDeleteAtom every atom added, in DetachHost or at "
             "DLL_PROCESS_DETACH";
    case LastingKind::kConsoleHandler:
      return "a console control handler the plug-in set (SetConsoleCtrlHandler, at " +
             image.Where(left.procedure) + ") is still set" + kAfter +
             ": the host's next Ctrl+C, Ctrl+Break, console close or log-off calls into the unloaded image; "
             "remove it (SetConsoleCtrlHandler with FALSE) in DetachHost or at DLL_PROCESS_DETACH";
    case LastingKind::kCriticalSection:
      return "a critical section in the plug-in's image (at " +
             image.Where(reinterpret_cast<void*>(left.handle)) + ", " + left.made_by +
             ") is still initialised" + kAfter +
             ": its debug record stays in the process's list of critical sections, pointing into freed "
             "memory that the next DLL loaded there overwrites, and every walk of that list (a debugger's "
             "lock list, Application Verifier, which stops at the unload of a DLL that holds one) reads it "
             "there; DeleteCriticalSection it at DLL_PROCESS_DETACH";
    case LastingKind::kModule:
      if (left.pinned)
        return "the plug-in pinned " + ModuleName(left) + " (" + left.made_by +
               " with GET_MODULE_HANDLE_EX_FLAG_PIN): it stays in the host's process for as long as the "
               "process lives, whatever anyone frees";
      return "the plug-in loaded " + ModuleName(left) + " (" + left.made_by + ", " +
             std::to_string(left.references) + " more load(s) than FreeLibrary) and left it loaded" + kAfter +
             ": the host carries it, and a reference more at every reload; FreeLibrary what you load, in "
             "DetachHost or Release";
    default: return LeftTimer(left, image);
  }
}

bool IsJudgedHere(const LastingObject& left, const Image& image) {
  if (left.kind == LastingKind::kFiberSlot) return false;  // the reload check's, slot and callback
  if (left.kind == LastingKind::kCriticalSection)
    return image.range().Holds(reinterpret_cast<const void*>(left.handle));
  return true;
}

std::vector<LastingObject> JudgeLasting(const LastingLedger& ledger, const Image& image, Findings& findings) {
  std::vector<LastingObject> judged;
  for (const LastingObject& left : ledger.Live()) {
    if (!IsJudgedHere(left, image)) continue;
    findings.Add(LeftBehind(left, image));
    judged.push_back(left);
  }
  return judged;
}

// Given back for the plug-in once each has come due, so that the host lives on.
void TakeBackLasting(const std::vector<LastingObject>& left) {
  for (const LastingObject& object : left) {
    const auto handle = reinterpret_cast<HANDLE>(object.handle);
    switch (object.kind) {
      case LastingKind::kWindowClass:
        UnregisterClassW(ClassAtom(object), reinterpret_cast<HINSTANCE>(object.owner));
        break;
      case LastingKind::kGlobalAtom:
        for (int i = 0; i < object.references; ++i) GlobalDeleteAtom(static_cast<ATOM>(object.handle));
        break;
      case LastingKind::kConsoleHandler:
        for (int i = 0; i < object.references; ++i)
          SetConsoleCtrlHandler(reinterpret_cast<PHANDLER_ROUTINE>(object.handle), FALSE);
        break;
      case LastingKind::kModule:
        for (int i = 0; i < object.references; ++i) FreeLibrary(reinterpret_cast<HMODULE>(handle));
        break;
      case LastingKind::kQueueTimer:
        DeleteTimerQueueTimer(reinterpret_cast<HANDLE>(object.owner), handle, nullptr);
        break;
      case LastingKind::kRegisteredWait: UnregisterWait(handle); break;
      case LastingKind::kPoolTimer:
        SetThreadpoolTimer(reinterpret_cast<PTP_TIMER>(handle), nullptr, 0, 0);
        CloseThreadpoolTimer(reinterpret_cast<PTP_TIMER>(handle));
        break;
      default: break;
    }
  }
}

// --- What a host does next

// What a callback removes: a hook procedure 12 bytes, a window's or a timer's 16, a
// vectored handler or an unhandled-exception filter 4.
constexpr WORD kHookBytes = 12;
constexpr WORD kProcedureBytes = 16;
constexpr WORD kHandlerBytes = 4;
constexpr WORD kApcBytes = 4;  // an APC routine takes one argument

// A thread timer whose procedure is gone is not dispatched but stopped, and told.
// (Under Wine its procedure comes as a handle, and the trap tells the call.)
void TakeMessages(Trap& trap, const Image& image, Findings& findings) {
  MSG message;
  for (;;) {
    trap.ExpectCallbacksOf(kHookBytes);
    if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) return;
    const auto* procedure = reinterpret_cast<const void*>(message.lParam);
    if ((message.message == WM_TIMER || message.message == kSystemTimer) && image.range().Holds(procedure)) {
      KillTimer(message.hwnd, message.wParam);
      findings.Add("a timer of the plug-in's (its procedure at " + image.Where(procedure) + ") still fires" +
                   kAfter +
                   ": its WM_TIMER calls into the unloaded image, and the host's message loop crashes; "
                   "KillTimer it at DetachHost or the last Release");
      continue;
    }
    if (message.message == WM_QUIT) continue;
    TranslateMessage(&message);
    trap.ExpectCallbacksOf(kProcedureBytes);
    DispatchMessageW(&message);
  }
}

void PostAndTake(Trap& trap, const Image& image, Findings& findings) {
  PostThreadMessageW(GetCurrentThreadId(), kProbeMessage, 0, 0);
  TakeMessages(trap, image, findings);
}

void MakeAWindow(Trap& trap, const Image& image, Findings& findings) {
  trap.ExpectCallbacksOf(kHookBytes);
  if (!CanShowWindows()) return;
  {
    const unique_hwnd window(CreateWindowExW(0, L"STATIC", L"zvhost validate: after unload",
                                             WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                                             nullptr));
    if (!window) return;
    SendMessageW(window.get(), WM_NULL, 0, 0);
  }
  TakeMessages(trap, image, findings);
}

void RaiseAndHandle(Trap& trap, const Image&, Findings&) {
  trap.ExpectCallbacksOf(kHandlerBytes);
  RaiseException(kProbeException, 0, 0, nullptr);
}

void WaitAMoment(Trap& trap, const Image& image, Findings& findings) {
  const ULONGLONG until = GetTickCount64() + kPumpMilliseconds;
  for (ULONGLONG now = GetTickCount64(); now < until; now = GetTickCount64()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - now), QS_ALLINPUT);
    TakeMessages(trap, image, findings);
  }
}

// An APC the plug-in queued to the host's thread (QueueUserAPC, an alertable
// ReadFileEx or SetWaitableTimer completion) runs at the thread's next alertable wait,
// whenever that comes.
void WaitAlertably(Trap& trap, const Image&, Findings&) {
  trap.ExpectCallbacksOf(kApcBytes);
  SleepEx(0, TRUE);
}

struct Step {
  const char* what;
  void (*run)(Trap&, const Image&, Findings&);
};

const Step kSteps[] = {
    {"took its messages", PostAndTake},
    {"made a window", MakeAWindow},
    {"raised and handled an exception", RaiseAndHandle},
    {"waited for its messages", WaitAMoment},
    {"waited alertably", WaitAlertably},
};

// --- What a host does next with what the plug-in left

constexpr WORD kControlHandlerBytes = 4;  // a console control handler takes the event
// The longest the check waits for a timer of the plug-in's to come due.
constexpr ULONGLONG kLongestDueWait = 5000;

// A window of each class the plug-in left registered, made as the host would make
// one of a class it found by name, and a message sent to it.
void MakeWindowsOfItsClasses(Trap& trap, const std::vector<LastingObject>& left) {
  if (!CanShowWindows()) return;
  for (const LastingObject& type : left) {
    if (type.kind != LastingKind::kWindowClass) continue;
    trap.ExpectCallbacksOf(kProcedureBytes);
    const HWND window =
        CreateWindowExW(0, ClassAtom(type), L"zvhost validate: after unload", WS_POPUP, 0, 0, 10, 10, nullptr,
                        nullptr, reinterpret_cast<HINSTANCE>(type.owner), nullptr);
    if (!window) continue;
    SendMessageW(window, WM_NULL, 0, 0);
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcW));
    DestroyWindow(window);
  }
}

// The host's own handler, set before the plug-in loads as a host sets its own, ends
// the event: the system's default one would end the process.
BOOL WINAPI HostTakesControlEvents(DWORD) {
  return TRUE;
}

// Ctrl+Break as the system delivers it: the handler list through kernel32's
// CtrlRoutine, on this thread. Where the system has no such export, nothing is raised.
using ControlRoutine = DWORD(WINAPI*)(void*);
ControlRoutine ConsoleControlRoutine() {
  for (const wchar_t* dll : {L"kernel32.dll", L"kernelbase.dll"}) {
    if (const HMODULE module = GetModuleHandleW(dll)) {
      if (const FARPROC routine = GetProcAddress(module, "CtrlRoutine"))
        return reinterpret_cast<ControlRoutine>(reinterpret_cast<void*>(routine));
    }
  }
  return nullptr;
}

void RaiseAConsoleControlEvent(Trap& trap, const std::vector<LastingObject>& left) {
  const bool set = std::any_of(left.begin(), left.end(),
                               [](const LastingObject& o) { return o.kind == LastingKind::kConsoleHandler; });
  if (!set) return;
  const ControlRoutine routine = ConsoleControlRoutine();
  if (!routine) {
    Log().Line("this system exports no CtrlRoutine: the console control handler is told, not called");
    return;
  }
  trap.ExpectCallbacksOf(kControlHandlerBytes);
  routine(reinterpret_cast<void*>(static_cast<std::uintptr_t>(CTRL_BREAK_EVENT)));
}

// Until the latest of the plug-in's timers and waits has come due, a little past it.
void WaitPastItsTimers(Trap& trap, const Image& image, Findings& findings,
                       const std::vector<LastingObject>& left) {
  ULONGLONG latest = 0;
  for (const LastingObject& timer : left) {
    if (timer.kind >= LastingKind::kQueueTimer && timer.due_at != kNeverDue)
      latest = std::max(latest, timer.due_at);
  }
  if (!latest) return;
  const ULONGLONG until = std::min(latest + kPumpMilliseconds, GetTickCount64() + kLongestDueWait);
  for (ULONGLONG now = GetTickCount64(); now < until; now = GetTickCount64()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(until - now), QS_ALLINPUT);
    TakeMessages(trap, image, findings);
  }
}

bool IsProbe(const EXCEPTION_RECORD& record) {
  return record.ExceptionCode == kProbeException || record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
         record.ExceptionCode == EXCEPTION_BREAKPOINT;
}

// A step under a frame that takes what the trap let pass, so that a call into the
// image comes back here and the check goes on.
template <typename Run>
void TakeStep(const char* what, const Run& run, Trap& trap, const Image& image, Findings& findings) {
  const std::size_t landed = trap.landings().size();
  Log().Line("after unload: the host " + std::string(what));
  const std::optional<UnwoundException> unwound =
      RunUnwinding([&] { run(); }, [](const EXCEPTION_RECORD& r) { return IsProbe(r); });
  const std::vector<Landing> landings = trap.landings();
  for (std::size_t i = landed; i < landings.size(); ++i) {
    const Landing& landing = landings[i];
    const bool ran = image.range().Holds(landing.at);
    findings.Add(
        "after FreeLibrary, as the host " + std::string(what) + ", " +
        (ran ? "code at " + image.Where(landing.at) + " ran, called from " + image.Where(landing.returns)
             : "code at " + image.Where(landing.at) + " read " + image.Where(landing.address)) +
        (landing.thread == GetCurrentThreadId() ? "" : " on another thread, which was ended") +
        ": something of the plug-in's is left that calls into the unloaded image; take back at DetachHost "
        "or the last Release every callback the plug-in handed the system (an APC, a wait, a timer, a "
        "handler, a window class)");
  }
  if (unwound && unwound->code != kProbeException && landings.size() == landed)
    throw CheckFailure("as the host " + std::string(what) + " after FreeLibrary, " +
                       Classify(*unwound).description);
}

void DoWhatAHostDoes(Trap& trap, const Image& image, Findings& findings) {
  for (const Step& step : kSteps)
    TakeStep(
        step.what, [&] { step.run(trap, image, findings); }, trap, image, findings);
}

// What the plug-in left registered, used as the host and the system use it.
void LetWhatIsLeftComeDue(const std::vector<LastingObject>& left, Trap& trap, const Image& image,
                          Findings& findings) {
  TakeStep(
      "made a window of each class the plug-in left registered", [&] { MakeWindowsOfItsClasses(trap, left); },
      trap, image, findings);
  TakeStep(
      "raised a console control event (Ctrl+Break)", [&] { RaiseAConsoleControlEvent(trap, left); }, trap,
      image, findings);
  TakeStep(
      "waited past the due times of the plug-in's timers and waits",
      [&] { WaitPastItsTimers(trap, image, findings, left); }, trap, image, findings);
}

// Identity, attach, a slow and a fast event, detach, release.
void UseOnce(ProbedPlugin& plugin) {
  ScriptedHost host;
  PluginSession session(plugin);
  IZVAddIn* const object = session.object();
  ReadIdentity(plugin, object);
  session.Attach(host);
  for (const std::vector<std::int64_t>& speeds : {std::vector<std::int64_t>{300, 200}, {4000, 3000}}) {
    host.ServeSpeeds(speeds);
    RaiseEvent(plugin, object);
  }
  session.Detach();
  session.Release();
}

}  // namespace

Outcome CheckUnload(const CheckContext& context) {
  Findings findings;
  const std::vector<DWORD> threads_before = ThreadIds();
  const LPTOP_LEVEL_EXCEPTION_FILTER host_filter = CurrentFilter();
  SetConsoleCtrlHandler(HostTakesControlEvents, TRUE);
  LastingLedger lasting;
  ProbedPlugin plugin(context.plugin, false, {&lasting});
  const Image image(RangeOf(plugin.module()));
  ObjectLedger ledger(plugin.module());
  UseOnce(plugin);
  Trap trap(image.range());
  if (!plugin.Unload())
    throw CheckSkipped(
        "the module stays loaded after FreeLibrary (see the reload check): nothing is left after it");
  ledger.ModuleUnloaded();
  trap.Reserve();
  TakeBackBooked(ledger.Live(), image, findings);
  JudgeFilter(host_filter, image, findings);
  JudgeWindows(image, findings);
  JudgeThreads(threads_before, image, findings);
  const std::vector<LastingObject> left = JudgeLasting(lasting, image, findings);
  DoWhatAHostDoes(trap, image, findings);
  LetWhatIsLeftComeDue(left, trap, image, findings);
  TakeBackLasting(left);
  return findings.Verdict(CanShowWindows() ? "" : "no display: the host made no window after the unload");
}

}  // namespace vex::validate
