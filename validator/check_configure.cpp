// Configure: the plug-in's window, modal on the caller's thread.
#include <windows.h>

#include <set>

#include "harness/system_text.h"
#include "validation/check_log.h"
#include "validation/checking_host.h"
#include "validation/lent_text.h"
#include "validation/plugin_session.h"
#include "validator/checks.h"

namespace vex::validate {
namespace {

// The two limits below count ticks, so a change here changes both: 250 x 20 ms is 5 s, 100 x 20 ms
// is 2 s. Windows hands out timer messages only when nothing else is waiting in the queue, so a
// busy loop stretches these times.
constexpr UINT kTickMilliseconds = 20;
constexpr int kTicksToAppear = 250;  // 5 s for the window to show
constexpr int kTicksToClose = 100;   // 2 s for it to go after WM_CLOSE

// What the timer sees, from inside the plug-in's modal loop.
struct Watch {
  ConfigureEnding ending = ConfigureEnding::kClose;
  HWND host = nullptr;
  std::set<HWND> before;
  HWND window = nullptr;
  int ticks = 0;
  // The tick of the latest WM_CLOSE, or of the quit request that opens a kQuit run; the time the
  // window has to go is counted from it.
  int closed_at = 0;
  bool quit_posted = false;
  ConfigureSeen seen;
};

// A timer procedure gets no context pointer of the caller's, so Tick reaches the watch of the
// running call through this global. It holds one watch, so calls of ConfigureAndClose cannot nest.
Watch* g_watch = nullptr;

BOOL CALLBACK NoteWindow(HWND window, LPARAM context) {
  // A hidden window is left out, so that one which exists before Configure and is first shown
  // during it still counts as new. TRUE keeps the enumeration going.
  if (IsWindowVisible(window)) reinterpret_cast<std::set<HWND>*>(context)->insert(window);
  return TRUE;
}

std::set<HWND> VisibleWindowsOfThisThread() {
  std::set<HWND> windows;
  EnumThreadWindows(GetCurrentThreadId(), NoteWindow, reinterpret_cast<LPARAM>(&windows));
  return windows;
}

std::string Described(HWND window) {
  wchar_t type[128] = L"";
  wchar_t caption[256] = L"";
  GetClassNameW(window, type, 128);
  GetWindowTextW(window, caption, 256);
  return "\"" + Utf8(caption) + "\" (class " + Utf8(type) + ")";
}

void Quit(Watch& watch) {
  watch.quit_posted = true;
  PostQuitMessage(0);
}

// Runs on the thread that called Configure, whenever the plug-in's modal loop dispatches messages.
// Until a new visible window turns up it looks for one, and posts a quit request if none has come
// in time. Once there is one, it waits for that window to go and then tries the other means: a
// close run gets a single quit request, a quit run gets WM_CLOSE, repeated after each further
// wait.
void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
  Watch& watch = *g_watch;
  ++watch.ticks;
  if (!watch.window) {
    for (HWND window : VisibleWindowsOfThisThread()) {
      if (watch.before.count(window) || window == watch.host) continue;
      watch.window = window;
      watch.seen.shown = true;
      watch.seen.window = Described(window);
      // Read while the window is up, since a plug-in enables the host's window again before it
      // returns. With no host window there is nothing to judge, and it counts as disabled.
      watch.seen.host_disabled = !watch.host || !IsWindowEnabled(watch.host);
      watch.closed_at = watch.ticks;
      if (watch.ending == ConfigureEnding::kQuit) {
        Log().Line("  Configure shows " + watch.seen.window + "; the host quits: a quit request posted");
        Quit(watch);
        return;
      }
      Log().Line("  Configure shows " + watch.seen.window + "; WM_CLOSE sent");
      // Posted, so that the plug-in's own loop takes it from the queue after this callback has
      // returned; SendMessage would run the window's closing code inside the timer call.
      PostMessageW(window, WM_CLOSE, 0, 0);
      return;
    }
    if (watch.ticks > kTicksToAppear && !watch.quit_posted) Quit(watch);
    return;
  }
  // For a window found at tick 30, ticks up to 130 return here and 131 is the first to act. If
  // Configure returns sooner, the timer is ended and this point is not reached.
  if (watch.ticks - watch.closed_at <= kTicksToClose) return;
  if (!watch.quit_posted) {
    Log().Line("  the window is still there after WM_CLOSE; a quit request sent");
    Quit(watch);
  } else if (watch.ending == ConfigureEnding::kQuit && IsWindow(watch.window)) {
    Log().Line("  the window is still there after the quit request; WM_CLOSE sent");
    watch.closed_at = watch.ticks;
    PostMessageW(watch.window, WM_CLOSE, 0, 0);
  }
}

class ThreadTimer {
 public:
  // A timer without a window belongs to the thread that sets it, so whatever loop runs on that
  // thread dispatches it, here the plug-in's. SetTimer chooses the id itself in that case, and
  // KillTimer needs the one it returned.
  ThreadTimer(UINT milliseconds, TIMERPROC procedure) : id_(SetTimer(nullptr, 0, milliseconds, procedure)) {}
  ~ThreadTimer() { KillTimer(nullptr, id_); }
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;

 private:
  UINT_PTR id_;
};

}  // namespace

// The quit request, when it came to that, is posted again by a well-behaved loop
// after it ends; it is taken off this thread's queue so that nothing else ends.
ConfigureSeen ConfigureAndClose(ProbedPlugin& plugin, IZVAddIn* object, HWND host_window, HostText text,
                                ConfigureEnding ending) {
  Watch watch;
  watch.ending = ending;
  watch.host = host_window;
  // Taken before the call, so that windows already up, including one an earlier Configure left
  // behind, are not mistaken for the new one.
  watch.before = VisibleWindowsOfThisThread();
  g_watch = &watch;
  CallResult call;
  {
    // The scope ends the timer before g_watch is cleared, because Tick follows that pointer
    // without testing it.
    ThreadTimer timer(kTickMilliseconds, Tick);
    call = plugin.Call(object, kConfigure, {Arg(text)});
  }
  g_watch = nullptr;
  // A quit request found here means two things. If the watch posted one, the plug-in's loop passed
  // it on or never took it; if the watch posted none, CheckConfigure reads it as the plug-in's
  // own.
  MSG quit;
  while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) watch.seen.quit_queued = true;
  watch.seen.quit_posted = watch.quit_posted;
  // On this fault closed_by_request is not worked out, so a caller has to look at lent_text_fault
  // before it judges the window; both callers do.
  if (const std::optional<std::string> fault = LentTextFault(call, "Configure")) {
    watch.seen.lent_text_fault = *fault;
    return watch.seen;
  }
  ExpectNoEscape(call, "Configure");
  // In a close run a posted quit request means that WM_CLOSE was not enough; in a quit run it is
  // itself the request the window should obey.
  watch.seen.closed_by_request = watch.seen.shown && (!watch.quit_posted || ending == ConfigureEnding::kQuit);
  // JudgeTheWindow searches the text for these words to tell that the window was left behind, so
  // the two must change together.
  if (watch.window && IsWindow(watch.window) && IsWindowVisible(watch.window))
    watch.seen.window += " (still on the screen)";
  return watch.seen;
}

namespace {

const char* const kEnableAgain =
    "a plug-in that disables the host's windows for its own enables them again before its window goes";

// The interface hands Configure no owner window, so the window is modal to the
// calling thread's windows, as a dialog box is to its owner.
void JudgeTheWindow(const ConfigureSeen& seen, Findings& findings) {
  if (!seen.host_disabled)
    findings.Add("the host's window stayed enabled while " + seen.window +
                 " was up: the settings window must be modal to the host, which hands Configure no owner "
                 "window; show it with MessageBox and MB_TASKMODAL, or disable the calling thread's "
                 "top-level windows (EnumThreadWindows, EnableWindow) while it is up and enable them before "
                 "it goes");
  if (!seen.closed_by_request)
    findings.Add(seen.window +
                 " did not close on WM_CLOSE; Configure ended only on the quit request after it: a settings "
                 "window closes when its user asks, so end it on WM_CLOSE (EndDialog or DestroyWindow), as "
                 "DialogBox's does");
  if (seen.window.find("still on the screen") != std::string::npos)
    findings.Add("Configure returned and left " + seen.window +
                 ": the settings window is modal, so destroy it before Configure returns");
}

// A host that is ending while the window is up posts its quit request: the modal
// loop must end on it and post it again for the host's own loop, as MessageBox and
// DialogBox do.
void JudgeTheQuit(ProbedPlugin& plugin, IZVAddIn* object, HWND host_window, Findings& findings) {
  Log().Line("Configure again, and the host quits while its window is up");
  const ConfigureSeen seen = ConfigureAndClose(plugin, object, host_window, nullptr, ConfigureEnding::kQuit);
  // Without a window the request was not made while one was up, so the run says nothing about how
  // a modal loop treats it and ends without a finding.
  if (!seen.lent_text_fault.empty() || !seen.shown) return;
  if (!seen.quit_queued)
    findings.Add(
        "Configure took the host's quit request (WM_QUIT) and did not post it again: the host, "
        "which was ending, goes on; a modal loop that gets WM_QUIT ends and calls "
        "PostQuitMessage(wParam) for the loop outside it");
  if (!IsWindowEnabled(host_window))
    findings.Add("after Configure ended by the quit request the host's window is still disabled; " +
                 std::string(kEnableAgain));
}

}  // namespace

Outcome CheckConfigure(const CheckContext& context) {
  ProbedPlugin plugin(context.plugin);
  // Created on the thread that calls Configure: a plug-in that disables the calling thread's
  // top-level windows reaches this one only if it belongs to that thread.
  const unique_hwnd host_window(CreateWindowExW(0, L"STATIC", L"zvhost validate: the host's window",
                                                WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 400, 200, nullptr,
                                                nullptr, nullptr, nullptr));
  CheckingHost host;
  host.ServeSpeeds({4000});
  PluginSession session(plugin);
  IZVAddIn* const object = session.object();
  session.Attach(host);
  // What the text means is the plug-in's business; that it is lent is the interface's.
  std::optional<LentText> text(std::in_place, L"zvhost validate", "text");
  const ConfigureSeen seen = ConfigureAndClose(plugin, object, host_window.get(), text->get());
  text.reset();
  Findings findings;
  if (!seen.lent_text_fault.empty()) {
    findings.Add(seen.lent_text_fault, Severity::kHarm);
  } else if (!seen.shown) {
    findings.Add(
        "Configure showed no window of the calling thread; Configure shows the settings window on the "
        "calling thread, modal (DialogBox, or MessageBox with MB_TASKMODAL), and returns when it closes");
  } else {
    JudgeTheWindow(seen, findings);
    if (seen.quit_queued && !seen.quit_posted)
      findings.Add(
          "Configure posted a quit request (WM_QUIT) nobody had made: the host's own message loop "
          "ends on it, and the host with it; a window that is not the program's main window does not "
          "call PostQuitMessage when it is destroyed");
  }
  if (!IsWindowEnabled(host_window.get()))
    findings.Add("after Configure the host's window is still disabled; " + std::string(kEnableAgain));
  // The second run is only for a window that went without a quit request. Where the first run had
  // to post one, the plug-in has already been judged for not closing.
  if (seen.shown && seen.lent_text_fault.empty() && !seen.quit_posted)
    JudgeTheQuit(plugin, object, host_window.get(), findings);
  // Configure is this check's call alone; the clipboard the other slots leave open
  // is process-state's to tell.
  for (const std::string& finding : plugin.clipboard_findings()) {
    // Searching back from position 0 tests only the start of the text, and the space keeps a
    // longer name that begins with the same letters from matching. The list is read after both
    // runs, so it covers the second as well.
    if (finding.rfind("Configure ", 0) == 0) findings.Add(finding);
  }
  session.Detach();
  session.Release();
  return findings.Verdict(seen.shown ? seen.window : "");
}

}  // namespace vex::validate
