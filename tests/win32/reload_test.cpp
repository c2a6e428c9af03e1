// The DLL loaded, used and unloaded many times in one process, as a host that reloads
// its plug-ins does. Each cycle: LoadLibrary, RegisterPlugIn, AttachHost (settings
// from "Vexlorin.ini" in a temporary current directory), the settings dialog closed
// at once, events against a fake host with a stop, a restart and a ramp-up,
// DetachHost, Release, FreeLibrary.
//
// A reload must start from a module as fresh as a first load, and the cycles must
// leave nothing behind. A DLL that carries a statically linked C++ runtime leaves a
// thread, an event, memory and a TLS slot behind at every unload; a process has
// 1,088 TLS slots, so such a host dies inside LoadLibrary after about a thousand
// reloads.
//
// The default count keeps the test run short (a cycle costs about 45 ms under Wine,
// most of it the dialog's windows); VEXLORIN_RELOAD_CYCLES=10000, in the environment
// of the program or of ctest, runs the long form, which takes a leaking module past
// the point where the slots run out.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "attached_plugin.h"
#include "dialog_driver.h"
#include "harness/failure_catcher.h"
#include "harness/plugin_library.h"
#include "harness/process_resources.h"
#include "harness/scripted_host.h"
#include "harness/virtual_clock.h"
#include "screen_spy.h"
#include "temp_dir.h"
#include "thread_locale.h"

namespace vextest {
namespace {

using vex::CommittedPrivateBytes;
using vex::FailureCatcher;
using vex::FreeTlsSlots;
using vex::OpenHandleCount;
using vex::VirtualClock;

constexpr int kDefaultCycles = 500;

// StartForTime 1 s, SpeedMin 5 (5,000 bytes), Delay 100 s: a stop, a restart one
// second later, then a ramp-up that outlasts the next cycle's first event.
constexpr char kSettings[] = "1\r\n5\r\n100\r\n";
constexpr long long kSlowSpeed = 3120;

using Commands = std::vector<std::wstring>;
const Commands kNone;
const Commands kStop{L"StopAll"};
const Commands kStart{L"StartAll"};

// The number of cycles, from VEXLORIN_RELOAD_CYCLES when it is set; 0 when it is not
// a whole number.
int CyclesToRun() {
  char text[16] = {};
  const DWORD length = GetEnvironmentVariableA("VEXLORIN_RELOAD_CYCLES", text, sizeof text);
  if (length == 0) return kDefaultCycles;
  if (length >= sizeof text) return 0;
  char* end = nullptr;
  const long cycles = std::strtol(text, &end, 10);
  return *end == '\0' && cycles > 0 && cycles <= 1000000 ? static_cast<int>(cycles) : 0;
}

// --- What the process holds

// A module that takes a slot at every load and never gives it back finds none at
// last, and a statically linked thread runtime that cannot get one calls abort()
// from its TLS callback, inside LoadLibrary: the process ends with no word. Stopping
// while a few are left keeps the figures and the cycle number.
constexpr std::size_t kTlsSlotsKeptInReserve = 16;

struct ProcessFigures {
  long long handles;
  long long tls_slots;
  long long committed_bytes;
};

ProcessFigures Measure() {
  return {static_cast<long long>(OpenHandleCount()), static_cast<long long>(FreeTlsSlots()),
          static_cast<long long>(CommittedPrivateBytes())};
}

// --- One cycle

// What went wrong in a cycle, in one line.
class Problems {
 public:
  void Expect(bool holds, const std::string& otherwise) {
    if (!holds) text_ += (text_.empty() ? "" : "; ") + otherwise;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

std::string Described(const Commands& commands) {
  std::string text = "[";
  for (const std::wstring& c : commands)
    text += (text.size() > 1 ? " " : "") + std::string(c.begin(), c.end());
  return text + "]";
}

// One HandleEvent; the commands it sent.
Commands EventCommands(IZVAddIn* plugin, vex::ScriptedHost& host) {
  host.Forget();
  plugin->lpVtbl->HandleEvent(nullptr, plugin, nullptr, nullptr);
  Commands commands;
  for (const vex::HostRequest& call : host.requests()) {
    if (call.action == L"StartAll" || call.action == L"StopAll") commands.push_back(call.action);
  }
  return commands;
}

// A DLL held as a host holds it, from LoadLibrary to FreeLibrary.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(const std::wstring& path)
      : module_(LoadLibraryW(path.c_str())), error_(module_ ? 0 : GetLastError()) {}
  ~LoadedLibrary() {
    if (module_) FreeLibrary(module_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  HMODULE get() const { return module_; }
  DWORD error() const { return error_; }
  bool Free() { return module_ && FreeLibrary(std::exchange(module_, nullptr)); }

 private:
  HMODULE module_;
  DWORD error_;
};

// A thread timer, killed with its owner.
class ThreadTimer {
 public:
  ThreadTimer(UINT milliseconds, TIMERPROC procedure) : id_(SetTimer(nullptr, 0, milliseconds, procedure)) {}
  ~ThreadTimer() {
    if (id_) KillTimer(nullptr, id_);
  }
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;

 private:
  UINT_PTR id_;
};

// What the timer saw of the dialog.
struct DialogSeen {
  bool tick_debug_info = false;
  bool shown = false;
  bool ticked = false;
  bool gave_up = false;
  int ticks = 0;
};

DialogSeen* g_dialog = nullptr;

// About five seconds of timer ticks: the timer runs only while Configure's loop does.
constexpr int kTicksBeforeGivingUp = 500;

void CALLBACK CloseTheDialog(HWND, UINT, UINT_PTR, DWORD) {
  DialogSeen& seen = *g_dialog;
  if (++seen.ticks == kTicksBeforeGivingUp) {
    // A quit request ends the dialog's loop, and the dialog posts it again after.
    seen.gave_up = true;
    PostQuitMessage(0);
    return;
  }
  HWND dialog = seen.shown ? nullptr : ShownDialog(GetCurrentThreadId());
  if (!dialog) return;
  seen.shown = true;
  if (seen.tick_debug_info) {
    HWND box = GetDlgItem(dialog, static_cast<int>(Form1Control::CheckBox1));
    SendMessageW(box, BM_CLICK, 0, 0);
    seen.ticked = SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  PostMessageW(dialog, WM_CLOSE, 0, 0);
}

// Configure, closed as soon as it shows, from a thread timer that the dialog's own
// modal loop dispatches: no second thread to start and wait for in every cycle.
DialogSeen ConfigureClosedAtOnce(IZVAddIn* plugin, bool tick_debug_info) {
  DialogSeen seen;
  seen.tick_debug_info = tick_debug_info;
  g_dialog = &seen;
  {
    ThreadTimer timer(USER_TIMER_MINIMUM, CloseTheDialog);
    plugin->lpVtbl->Configure(plugin, nullptr);
  }
  MSG quit;
  if (seen.gave_up) PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
  g_dialog = nullptr;
  return seen;
}

struct LocaleLoad {
  const char* name;
  LANGID language;
  // LOCALE_ITLZERO, LOCALE_ITIME and LOCALE_STIME as Wine 8 reports them: what the
  // expected time assumes of the locale.
  const char* premise;
  const char* time_format;  // of hour, minute and second
};

std::string LocalePremise(LANGID language) {
  const LCID locale = LocaleOf(language);
  return LocaleItem(locale, LOCALE_ITLZERO) + " " + LocaleItem(locale, LOCALE_ITIME) + " " +
         LocaleItem(locale, LOCALE_STIME);
}

std::string TimeIn(const LocaleLoad& load, const SYSTEMTIME& time) {
  char text[32];
  std::snprintf(text, sizeof text, load.time_format, time.wHour, time.wMinute, time.wSecond);
  return text;
}

// The status line's last field, the time of the event.
std::string TimeShown(const std::string& line) {
  const std::size_t at = line.rfind("*Time*=");
  return at == std::string::npos ? "<no time in \"" + line + "\">" : line.substr(at + 7);
}

// Loads the DLL anew in every cycle and uses it as a host does.
class Reloader {
 public:
  Reloader() : path_(vex::PluginBesideProgram()) { WriteWholeFile(L"Vexlorin.ini", kSettings); }
  Reloader(const Reloader&) = delete;
  Reloader& operator=(const Reloader&) = delete;

  // One load, use and unload, the module loaded under `locale` when one is given;
  // returns what went wrong, or "".
  std::string Cycle(const LocaleLoad* locale = nullptr) {
    const long long number = cycles_run_++;
    const std::size_t slots = FreeTlsSlots(kTlsSlotsKeptInReserve);
    if (slots < kTlsSlotsKeptInReserve) {
      return "only " + std::to_string(slots) +
             " TLS slots are left before this load: the earlier loads took them";
    }
    Problems problems;
    {
      std::optional<ThreadLocale> loading_locale;
      if (locale) loading_locale.emplace(LocaleOf(locale->language));
      LoadedLibrary library(path_);
      if (loading_locale) {
        problems.Expect(loading_locale->switched(), "SetThreadLocale did not switch");
        loading_locale.reset();  // a module that read the format later would show this thread's own
      }
      if (!library.get()) return "LoadLibrary failed with error " + std::to_string(library.error());
      Use(library.get(), number, locale, problems);
      problems.Expect(library.Free(), "FreeLibrary failed");
    }
    problems.Expect(GetModuleHandleW(L"Vexlorin.dll") == nullptr,
                    "the module is still loaded after FreeLibrary");
    return problems.text();
  }

 private:
  // Cycles are numbered across the whole program and each starts two seconds after
  // the one before: a module that kept the state of an earlier cycle is still in that
  // cycle's 100 s ramp-up and does not stop at the first slow event.
  void Use(HMODULE module, long long number, const LocaleLoad* locale, Problems& problems) {
    VirtualClock clock(module);  // both go before the module is unloaded
    clock.Set(2026, 12, 23, 1, 0, 0);
    clock.Advance(2000 * number);
    std::optional<ScreenSpy> screen;
    if (locale) screen.emplace(module, false);

    const auto register_plugin = reinterpret_cast<RegisterPlugInProc>(
        reinterpret_cast<void*>(GetProcAddress(module, "RegisterPlugIn")));
    if (!register_plugin) {
      problems.Expect(false, "no RegisterPlugIn export");
      return;
    }
    IZVAddIn* plugin = nullptr;
    register_plugin(&plugin);
    if (!plugin) {
      problems.Expect(false, "RegisterPlugIn made no object");
      return;
    }
    vex::ScriptedHost host;
    host.ServeSpeeds({kSlowSpeed});
    plugin->lpVtbl->AttachHost(plugin, host.get());

    const DialogSeen dialog = ConfigureClosedAtOnce(plugin, locale != nullptr);
    problems.Expect(dialog.shown, "the settings dialog did not show");
    problems.Expect(!dialog.gave_up, "Configure ran for five seconds without closing");
    if (locale) problems.Expect(dialog.ticked, "the \"Debug info\" box did not tick");

    const SYSTEMTIME stopped_at = clock.Now();
    const Commands first = EventCommands(plugin, host);
    problems.Expect(first == kStop, "the first slow event sent " + Described(first) +
                                        ", not [StopAll]: the governor's state survived the reload");
    clock.Advance(1000);
    const Commands second = EventCommands(plugin, host);
    problems.Expect(second == kStart, "StartForTime 1 from the settings file: a second later " +
                                          Described(second) + ", not [StartAll]");
    const Commands third = EventCommands(plugin, host);
    problems.Expect(third == kNone, "Delay 100 from the settings file: in the ramp-up " + Described(third));

    if (locale) {
      const std::vector<TextOutCall>& drawn = screen->drawn();
      const std::string shown = drawn.empty() ? "<nothing drawn>" : TimeShown(drawn.front().text);
      const std::string expected = TimeIn(*locale, stopped_at);
      problems.Expect(shown == expected, "the status line shows " + shown + ", not " + expected +
                                             " in the loading thread's locale");
    }

    plugin->lpVtbl->DetachHost(plugin);
    problems.Expect(plugin->lpVtbl->Release(plugin) == 0, "the last Release left references");
    problems.Expect(host.references() == 1, "the host's references are not given back");
    problems.Expect(failures_.Take().empty(), "a failure was carried to the host");
  }

  std::wstring path_;
  // A host with windows of its own has the common controls loaded already; without
  // it the module's unload takes comctl32 along, and its reload under Wine costs a
  // quarter of a cycle.
  LoadedLibrary common_controls_{L"comctl32.dll"};
  TempDirectory directory_;  // the current directory, with the settings file
  FailureCatcher failures_;
  static long long cycles_run_;
};

long long Reloader::cycles_run_ = 0;

constexpr LANGID kRussian = MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA);
constexpr LANGID kSpanish = MAKELANGID(LANG_SPANISH, SUBLANG_SPANISH_MODERN);

// The premise of the fresh-module check: within one load the ramp-up after a restart
// outlives a DetachHost and AttachHost, so a slow event two seconds after the stop
// sends nothing. Only a module loaded afresh stops then.
TEST(Reload, WithinOneLoadTheRampUpOutlivesADetachAndAttach) {
  TempDirectory directory;
  WriteWholeFile(L"Vexlorin.ini", kSettings);
  AttachedPlugin p;
  p.clock.Set(2026, 12, 23, 1, 0, 0);
  p.Attach();
  ASSERT_EQ(p.EventWithSpeeds({kSlowSpeed}), kStop);
  p.clock.Advance(1000);
  ASSERT_EQ(p.EventWithSpeeds({kSlowSpeed}), kStart);
  p.Detach();
  p.Attach();
  p.clock.Advance(1000);
  EXPECT_EQ(p.EventWithSpeeds({kSlowSpeed}), kNone);
  p.Detach();
}

// The time format comes from the loading thread's locale, read in DllMain: each load
// reads it again, so consecutive loads under other locales show other formats.
TEST(Reload, EachLoadStartsFromAFreshModuleAndReadsTheLocaleAgain) {
  const LocaleLoad loads[] = {
      {"ru-RU: the hour with a leading zero", kRussian, "1 1 :", "%02u:%02u:%02u"},
      {"es-ES: the hour without", kSpanish, "0 1 :", "%u:%02u:%02u"},
      {"ru-RU again", kRussian, "1 1 :", "%02u:%02u:%02u"},
  };
  Reloader reloader;
  for (const LocaleLoad& load : loads) {
    SCOPED_TRACE(load.name);
    ASSERT_EQ(LocalePremise(load.language), load.premise)
        << "Wine's long time format here is " << LocaleItem(LocaleOf(load.language), LOCALE_STIMEFORMAT);
    EXPECT_EQ(reloader.Cycle(&load), "");
  }
}

TEST(Reload, ManyCyclesLeaveNoHandleTlsSlotOrMemoryBehind) {
  const int cycles = CyclesToRun();
  ASSERT_GE(cycles, 2) << "VEXLORIN_RELOAD_CYCLES must be a whole number of at least 2";
  Reloader reloader;
  ASSERT_EQ(reloader.Cycle(), "") << "cycle 1";
  const ProcessFigures first = Measure();

  const ULONGLONG started = GetTickCount64();
  int completed = 1;
  std::string wrong;
  while (completed < cycles && (wrong = reloader.Cycle()).empty()) ++completed;
  const ULONGLONG elapsed = GetTickCount64() - started;
  const ProcessFigures last = Measure();

  const long long later_cycles = completed - 1 > 0 ? completed - 1 : 1;
  const long long handles = last.handles - first.handles;
  const long long slots = last.tls_slots - first.tls_slots;
  const long long kib = (last.committed_bytes - first.committed_bytes) / 1024;
  std::printf("[  reload  ] %d of %d cycles, %.1f ms per cycle\n", completed, cycles,
              static_cast<double>(elapsed) / static_cast<double>(later_cycles));
  std::printf(
      "[  reload  ] open handles: %lld after the first cycle, %lld at the end: %+lld (%+.2f per cycle)\n",
      first.handles, last.handles, handles, static_cast<double>(handles) / static_cast<double>(later_cycles));
  std::printf(
      "[  reload  ] free TLS slots: %lld after the first cycle, %lld at the end: %+lld (%+.2f per cycle)\n",
      first.tls_slots, last.tls_slots, slots, static_cast<double>(slots) / static_cast<double>(later_cycles));
  std::printf(
      "[  reload  ] committed private memory: %+lld KiB after the first cycle (%+.1f KiB per cycle)\n", kib,
      static_cast<double>(kib) / static_cast<double>(later_cycles));
  std::fflush(stdout);
  RecordProperty("cycles", completed);
  RecordProperty("handles_added", static_cast<int>(handles));
  RecordProperty("tls_slots_added", static_cast<int>(slots));
  RecordProperty("committed_kib_added", static_cast<int>(kib));

  EXPECT_EQ(wrong, "") << "cycle " << completed + 1 << " of " << cycles;
  EXPECT_EQ(handles, 0) << "more open handles than after the first cycle";
  EXPECT_EQ(slots, 0) << "fewer free TLS slots than after the first cycle";
  EXPECT_LT(kib, 64) << "KiB more committed private memory than after the first cycle";
}

}  // namespace
}  // namespace vextest
