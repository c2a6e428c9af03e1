// The validator's picture of the host's thread and process: each change a plug-in
// can leave behind, made here by the test itself, is found by the probe that names
// it and by no other, and put back, so that a second look finds nothing.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harness/process_calls.h"
#include "harness/thread_block.h"
#include "temp_dir.h"
#include "validation/state_probes.h"

namespace vextest {
namespace {

using vex::validate::StateChange;
using vex::validate::StatePicture;

LRESULT CALLBACK PluginProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(window, message, w, l);
}

// A window of the host's thread, made before the first picture.
HWND g_host_window = nullptr;
void MakeAHostWindow() {
  g_host_window = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
}
void DestroyTheHostWindow() {
  DestroyWindow(g_host_window);
}

using SetDpiContext = HANDLE(WINAPI*)(HANDLE);
const auto kPerMonitorAware = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3));

EXCEPTION_REGISTRATION_RECORD g_record_of_a_frame_gone;

// What no reading shows is booked from the calls of a watched module: here the
// test's own, the plug-in's in a check.
void WatchTheseCalls() {
  static vex::ProcessCallWatch watch;
  watch.Watch(GetModuleHandleW(nullptr));
}

struct Change {
  const char* probe;  // the probe that must tell it
  std::function<void()> make;
  bool put_back = true;  // the probe can give the state back
  std::function<void()> before = [] {};
  std::function<void()> after = [] {};
};

const Change kChanges[] = {
    {"the thread's priority", [] { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST); }},
    {"the thread's affinity", [] { SetThreadAffinityMask(GetCurrentThread(), 1); }},
    {"the thread's locale", [] { SetThreadLocale(MAKELCID(0x0419, SORT_DEFAULT)); }},
    {"the thread's UI language", [] { SetThreadUILanguage(0x0419); }},
    {"the thread's error mode",
     [] { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX, nullptr); }},
    {"the thread's COM apartment", [] { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }},
    {"the thread's exception handler chain and stack bounds",
     [] {
       NT_TIB* block = vex::CurrentThreadBlock();
       g_record_of_a_frame_gone.Next = block->ExceptionList;
       block->ExceptionList = &g_record_of_a_frame_gone;
     }},
    {"the thread's DPI awareness",
     [] {
       const auto set = reinterpret_cast<SetDpiContext>(reinterpret_cast<void*>(
           GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetThreadDpiAwarenessContext")));
       if (set) set(kPerMonitorAware);
     }},
    {"the process's priority class",
     [] { SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS); }},
    {"the process's affinity", [] { SetProcessAffinityMask(GetCurrentProcess(), 1); }},
    {"the environment", [] { SetEnvironmentVariableW(L"PATH", L"C:\\plugin"); }},
    {"the current directory", [] { SetCurrentDirectoryW(L"C:\\"); }},
    {"the DLL search directory (SetDllDirectory)", [] { SetDllDirectoryW(L"C:\\"); }},
    {"the DLL directories added (AddDllDirectory)", [] { AddDllDirectory(L"C:\\"); }, true, WatchTheseCalls},
    // The system's folders are searched still, so the rest of the test loads as before.
    {"the default DLL directories (SetDefaultDllDirectories)",
     [] { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS); }, false, WatchTheseCalls},
    {"the standard handles", [] { SetStdHandle(STD_ERROR_HANDLE, GetCurrentProcess()); }},
    {"the process's error mode", [] { SetErrorMode(SEM_NOOPENFILEERRORBOX | SEM_FAILCRITICALERRORS); }},
    {"the C runtime's locale (msvcrt)", [] { setlocale(LC_ALL, ""); }},
    {"the procedures of the thread's windows",
     [] { SetWindowLongPtrW(g_host_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PluginProcedure)); },
     true, MakeAHostWindow, DestroyTheHostWindow},
};

std::string Names(const std::vector<StateChange>& changes) {
  std::string names;
  for (const StateChange& change : changes) names += std::string(change.probe->name) + "; ";
  return names;
}

// Whether the system took the change at all: the probe's reading differs.
bool Differs(const StatePicture& before, const char* probe) {
  for (const auto& reading : before.readings()) {
    if (reading.probe->name != std::string(probe)) continue;
    const std::optional<vex::validate::Reading> now = reading.probe->read();
    return now && reading.reading && now->value != reading.reading->value;
  }
  return false;
}

TEST(StateProbes, EachChangeIsToldByItsProbeAloneAndPutBack) {
  TempDirectory directory;
  for (const Change& c : kChanges) {
    SCOPED_TRACE(c.probe);
    c.before();
    const StatePicture before = StatePicture::Take();
    bool shown = false;
    for (const auto& reading : before.readings())
      if (reading.probe->name == std::string(c.probe)) shown = reading.reading.has_value();
    if (!shown) {
      c.after();
      continue;  // Unshown below tells which
    }
    c.make();
    if (!Differs(before, c.probe)) {
      RecordProperty(c.probe, "not taken by this system");  // Wine keeps one UI language
      c.after();
      continue;
    }
    const std::vector<StateChange> changes = before.ChangesSince();
    ASSERT_EQ(Names(changes), std::string(c.probe) + "; ");
    EXPECT_EQ(changes[0].put_back, c.put_back) << Describe(changes[0], "in the test");
    EXPECT_EQ(Names(before.ChangesSince()), c.put_back ? "" : std::string(c.probe) + "; ")
        << "once put back, or told again where it cannot be";
    c.after();
  }
}

// What this system cannot show is said, never passed over.
TEST(StateProbes, NameWhatThisSystemCannotShow) {
  const StatePicture picture = StatePicture::Take();
  std::string unshown;
  for (const std::string& name : picture.Unshown()) unshown += name + "; ";
  RecordProperty("unshown", unshown);
  EXPECT_EQ(unshown, "");
}

TEST(StateProbes, AChangeIsDescribedWithItsHarmAndItsMend) {
  const StatePicture before = StatePicture::Take();
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  const std::vector<StateChange> changes = before.ChangesSince();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(
      Describe(changes[0], "in AttachHost"),
      "the thread's priority changed from normal (0) to highest (2) in AttachHost: the host's thread goes "
      "on at the priority the plug-in left it; a plug-in leaves the host's thread and process as it found "
      "them, so put back what its own work needs changed before the call returns, or do that work on a "
      "thread of its own");
}

}  // namespace
}  // namespace vextest
