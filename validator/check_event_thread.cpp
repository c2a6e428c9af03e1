// What an event may not do to the thread of the host that raises it: need a stack
// that grows with the downloads (stack-depth), or take the host's own messages off
// its queue and run them inside the event (messages).
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "harness/prepared_host.h"
#include "validation/check_log.h"
#include "validation/check_protocol.h"
#include "validation/checking_host.h"
#include "validation/plugin_session.h"
#include "validator/checks.h"
#include "win/unique.h"

namespace vex::validate {
namespace {

// --- stack-depth

constexpr std::size_t kManyDownloads = 100000;
// What a Windows program's threads reserve unless its linker was told otherwise.
constexpr SIZE_T kDefaultStackReserve = 1 << 20;
constexpr std::uint32_t kPaint = 0x5E175E17;
// A plug-in whose event takes longer than this against 100,000 downloads (one that is
// quadratic in them) has not shown its depth yet: the timing check judges its time.
constexpr DWORD kDeepEventWait = 20000;

// The thread's stack as its TEB tells it: the top, and the lowest committed address.
void* StackBase() {
  void* base;
  asm volatile("movl %%fs:4, %0" : "=r"(base));
  return base;
}
void* StackLimit() {
  void* limit;
  asm volatile("movl %%fs:8, %0" : "=r"(limit));
  return limit;
}

// The stack below the caller's frame, as far down as it is committed and writable
// (Wine commits all of it, Windows a page at a time), painted over before a call, and how
// far down the call wrote after it: the deepest the thread's stack went, the
// validator's own frames included. A stack that grew past the committed part shows
// in the limit the system moved down.
class StackPaint {
 public:
  __attribute__((noinline)) StackPaint() : limit_(StackLimit()) {
    char here;
    top_ = reinterpret_cast<volatile std::uint32_t*>((reinterpret_cast<std::uintptr_t>(&here) - 512) & ~3u);
    bottom_ = top_;
    for (MEMORY_BASIC_INFORMATION region{};
         VirtualQuery(const_cast<std::uint32_t*>(bottom_) - 1, &region, sizeof region) == sizeof region &&
         region.State == MEM_COMMIT && region.Protect == PAGE_READWRITE;) {
      bottom_ = static_cast<volatile std::uint32_t*>(region.BaseAddress);
    }
    for (volatile std::uint32_t* at = bottom_; at < top_; ++at) *at = kPaint;
  }
  std::size_t Deepest() const {
    const volatile std::uint32_t* at = bottom_;
    while (at < top_ && *at == kPaint) ++at;
    const char* lowest = reinterpret_cast<const char*>(const_cast<const std::uint32_t*>(at));
    if (StackLimit() < limit_) lowest = std::min(lowest, static_cast<const char*>(StackLimit()));
    return static_cast<std::size_t>(static_cast<const char*>(StackBase()) - lowest);
  }

 private:
  void* limit_;
  volatile std::uint32_t* top_;
  volatile std::uint32_t* bottom_;
};

struct DeepEvent {
  ProbedPlugin* plugin = nullptr;
  IZVAddIn* object = nullptr;
  bool returned = false;
  std::size_t deepest = 0;
};

// A fault that struck inside a system function (a stack overflow, as a rule) may have
// left one of its locks held by a frame that is gone, the process heap's above all:
// only this thread, which held it, can still make the verdict, and it ends the check.
[[noreturn]] void EndOnEscape(const Escape& escape) {
  Findings findings;
  if (escape.exception.code == EXCEPTION_STACK_OVERFLOW) {
    findings.Add(
        "an event against 100,000 downloads overflowed a 1 MiB stack, a Windows program's default (" +
        escape.description +
        "): an event must fit in the stack of the host's thread whatever the number of downloads, and "
        "a recursion per download, or the list copied onto the stack, does not");
  } else {
    findings.Add("an event against 100,000 downloads let out " + escape.description);
  }
  EndCheckNow(VerdictLine(findings.Verdict()));
}

DWORD WINAPI RaiseDeepEvent(void* context) {
  DeepEvent& deep = *static_cast<DeepEvent*>(context);
  const StackPaint paint;
  std::uintptr_t result = 0;
  const CallResult call = deep.plugin->CallWithResult(&result, deep.object, kHandleEvent, {0, 0});
  if (call.escape) EndOnEscape(*call.escape);
  deep.deepest = paint.Deepest();
  deep.returned = true;
  return 0;
}

std::string Kib(std::size_t bytes) {
  return std::to_string((bytes + 1023) / 1024) + " KiB";
}

// --- messages

constexpr UINT kWindowMessage = WM_APP + 0x5A1;
constexpr UINT kThreadMessage = WM_APP + 0x5A2;
constexpr WPARAM kQuitCode = 0x5A;

// The host's own window, which only counts what reaches it.
struct HostQueue {
  HWND window = nullptr;
  bool in_event = false;
  int dispatched_in_event = 0;
};
HostQueue* g_queue = nullptr;

LRESULT CALLBACK HostWindowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == kWindowMessage && g_queue && g_queue->in_event) ++g_queue->dispatched_in_event;
  return message == kWindowMessage ? 0 : DefWindowProcW(window, message, w, l);
}

// A message-only window of the host's, on this thread.
HWND MakeHostWindow() {
  static const wchar_t kClass[] = L"zvhost validate: the host's messages";
  WNDCLASSW type{};
  type.lpfnWndProc = HostWindowProcedure;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = kClass;
  RegisterClassW(&type);
  return CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
}

// What the host posted before the event and still finds in its queue after it.
struct StillQueued {
  bool window_message = false;
  bool thread_message = false;
  bool quit = false;
};

// Takes everything queued; what is not the host's own goes its way.
StillQueued TakeQueue(HWND window) {
  StillQueued still;
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == kWindowMessage && message.hwnd == window) {
      still.window_message = true;
    } else if (message.message == kThreadMessage && !message.hwnd) {
      still.thread_message = true;
    } else if (message.message == WM_QUIT) {
      still.quit = still.quit || message.wParam == kQuitCode;
    } else {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return still;
}

struct QueueEvent {
  const char* what;
  std::vector<std::int64_t> speeds;
};

const QueueEvent kQueueEvents[] = {
    {"fast downloads", {4000, 3000}},
    {"slow downloads", {300, 200, 100}},
    {"fast downloads again", {4000, 3000}},
};

}  // namespace

Outcome CheckStackDepth(const CheckContext& context) {
  ProbedPlugin plugin(context.plugin, false);
  PreparedHost host = HostOfDownloads(kManyDownloads);
  PluginSession session(plugin);
  IZVAddIn* const object = session.object();
  session.Attach(host);
  Log().Line("an event against 100,000 downloads on a thread that reserves 1 MiB of stack");
  DeepEvent deep;
  deep.plugin = &plugin;
  deep.object = object;
  // Made now: when the thread is gone or stuck, a lock it held may still be held.
  const std::string still_running =
      VerdictLine({Outcome::kSkip, "an event against 100,000 downloads did not end within " +
                                       std::to_string(kDeepEventWait / 1000) +
                                       " s, so how deep its stack goes is not known (it was still running)"});
  const std::string thread_ended =
      VerdictLine({Outcome::kFail,
                   "the thread of an event against 100,000 downloads ended inside HandleEvent, as one whose "
                   "1 MiB stack overflowed past its last page does: an event must fit in the stack of the "
                   "host's thread whatever the number of downloads"});
  const ULONGLONG started = GetTickCount64();
  const unique_handle thread(CreateThread(nullptr, kDefaultStackReserve, RaiseDeepEvent, &deep,
                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread) throw std::runtime_error("cannot start a thread with a 1 MiB stack");
  if (WaitForSingleObject(thread.get(), kDeepEventWait) == WAIT_TIMEOUT) EndCheckNow(still_running);
  const ULONGLONG took = GetTickCount64() - started;
  if (!deep.returned) EndCheckNow(thread_ended);
  session.Detach();
  session.Release();
  return {Outcome::kPass, "an event against 100,000 downloads took " + std::to_string(took) +
                              " ms and at most " + Kib(deep.deepest) + " of a 1 MiB stack"};
}

Outcome CheckMessages(const CheckContext& context) {
  ProbedPlugin plugin(context.plugin);
  HostQueue queue;
  const unique_hwnd window(MakeHostWindow());
  if (!window) throw std::runtime_error("cannot make a window for the host's messages");
  queue.window = window.get();
  g_queue = &queue;
  CheckingHost host;
  PluginSession session(plugin);
  IZVAddIn* const object = session.object();
  session.Attach(host);
  TakeQueue(queue.window);
  Findings findings;
  bool dispatched = false;
  bool took_window_message = false;
  bool took_thread_message = false;
  bool swallowed_quit = false;
  for (const QueueEvent& event : kQueueEvents) {
    Log().Line("event: " + std::string(event.what) +
               ", after the host posted a message to its window, one to "
               "its thread and a quit request");
    PostMessageW(queue.window, kWindowMessage, 0, 0);
    PostThreadMessageW(GetCurrentThreadId(), kThreadMessage, 0, 0);
    PostQuitMessage(static_cast<int>(kQuitCode));
    host.ServeSpeeds(event.speeds);
    host.BeginEvent();
    queue.in_event = true;
    queue.dispatched_in_event = 0;
    std::uintptr_t result = 0;
    const CallResult call = plugin.CallWithResult(&result, object, kHandleEvent, {0, 0});
    queue.in_event = false;
    const StillQueued still = TakeQueue(queue.window);
    ExpectNoEscape(call, "HandleEvent");
    dispatched = dispatched || queue.dispatched_in_event > 0;
    took_window_message = took_window_message || (!still.window_message && !queue.dispatched_in_event);
    took_thread_message = took_thread_message || !still.thread_message;
    swallowed_quit = swallowed_quit || !still.quit;
  }
  g_queue = nullptr;
  if (dispatched) {
    findings.Add(
        "HandleEvent dispatched a message the host had posted to its own window before the event, as "
        "a loop of PeekMessage and DispatchMessage (Delphi's Application.ProcessMessages) does: the "
        "host's handlers then run inside the event, a timer's among them, which may raise the next "
        "event inside this one; an event does its work and returns, and leaves the messages to the "
        "host's loop");
  }
  if (took_window_message)
    findings.Add(
        "HandleEvent took a message the host had posted to its window off the queue, undelivered; an event "
        "leaves the host's queue alone (PeekMessage with PM_REMOVE takes what is not the plug-in's)");
  if (took_thread_message)
    findings.Add(
        "HandleEvent took a message the host had posted to its thread (PostThreadMessage) off the queue; an "
        "event leaves the host's queue alone (PeekMessage with PM_REMOVE takes what is not the plug-in's)");
  if (swallowed_quit) {
    findings.Add(
        "HandleEvent took the host's quit request (WM_QUIT, posted before the event) off the queue: a "
        "host that is closing goes on running (a loop that takes WM_QUIT posts it again)");
  }
  session.Detach();
  session.Release();
  return findings.Verdict();
}

}  // namespace vex::validate
