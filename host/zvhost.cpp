// zvhost, the reference host: loads the plug-in as a download manager does, gives
// it downloads from a scenario, raises one event per second and shows what the
// plug-in makes of them.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/stored_settings.h"
#include "core/text.h"
#include "harness/console.h"
#include "harness/exit_status.h"
#include "harness/failure_catcher.h"
#include "harness/files.h"
#include "harness/import_patch.h"
#include "harness/plugin_library.h"
#include "harness/system_text.h"
#include "harness/virtual_clock.h"
#include "host/identity.h"
#include "host/local_time.h"
#include "host/options.h"
#include "host/scenario_host.h"
#include "host/timeline.h"
#include "replay/scenario.h"
#include "settings/settings_file.h"
#include "validator/validator.h"
#include "win/files.h"
#include "win/unique.h"

namespace vex::zvhost {
namespace {

// --- Leaving early

volatile LONG g_interrupted = 0;
// The flag above is polled between events, but it can't wake a sleeping thread. This handle does
// that for Pacer::WaitFor.
HANDLE g_interrupt_event = nullptr;

// Windows calls this on a thread of its own, so it only signals. The flag is set before the event,
// so a wait that the event ends finds Interrupted() already true. Returning TRUE keeps the default
// handler from ending the process on Ctrl+C, so Run can still detach the plug-in and write the
// timeline.
BOOL WINAPI OnConsoleControl(DWORD) {
  InterlockedExchange(&g_interrupted, 1);
  SetEvent(g_interrupt_event);
  return TRUE;
}

bool Interrupted() {
  return g_interrupted != 0;
}

// One line instead of a debugger: which exception, and in which module.
LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  HMODULE module = nullptr;
  // Stays "?" when the faulting address lies in no loaded module, as after a jump through a bad
  // pointer.
  wchar_t name[MAX_PATH] = L"?";
  // The lookup goes by the faulting address and leaves the module's reference count alone, so
  // there is no handle to give back.
  if (GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(record->ExceptionAddress), &module)) {
    GetModuleFileNameW(module, name, MAX_PATH);
  }
  char line[64];
  std::snprintf(line, sizeof line, "crashed: exception 0x%08lX in ", record->ExceptionCode);
  PrintError(line + Utf8(name));
  // Ends the process here with the crash status; main's own return is not reached.
  ExitProcess(kExitCrashed);
}

// --- Files

struct Replay {
  std::string source;
  Scenario scenario;
  std::optional<std::int32_t> recorded_stops;  // traces with an event column
  // Chooses the form of the closing line: a "what if" comparison for a trace, "done: ..." for a
  // scenario.
  bool is_trace = false;
};

std::string ReadInput(const std::string& path) {
  const std::optional<std::string> text = ReadWholeFile(Wide(path));
  if (!text) throw std::runtime_error("cannot read " + path + ": " + SystemMessage(GetLastError()));
  return *text;
}

// Gives nothing when neither file was named; Run then only attaches, optionally configures and
// detaches the plug-in. If both are named, the trace wins and the scenario is not read.
std::optional<Replay> LoadReplay(const Options& options) {
  if (!options.HasReplay()) return std::nullopt;
  Replay replay;
  replay.is_trace = !options.trace.empty();
  replay.source = replay.is_trace ? options.trace : options.scenario;
  try {
    const std::string text = ReadInput(replay.source);
    if (replay.is_trace) {
      Trace trace = ParseTrace(text);
      replay.scenario = std::move(trace.scenario);
      replay.recorded_stops = trace.recorded_stops;
    } else {
      replay.scenario = ParseScenario(text);
    }
  } catch (const ScenarioError& error) {
    throw std::runtime_error(replay.source + ":" + std::to_string(error.line()) + ": " + error.reason());
  }
  return replay;
}

// Returns where the settings come from, for the settings line.
std::string PrepareSettingsFile(const Options& options) {
  // Settings given as values win over a settings file to copy; when both are present, the file is
  // not even read.
  if (options.settings) {
    StoredSettings written;
    const Status saved = SaveSettings(written, *options.settings);
    if (!saved.ok())
      throw std::runtime_error("cannot write Vexlorin.ini: " + std::string(saved.failure().message()));
    return "Vexlorin.ini written from --settings";
  }
  if (!options.ini.empty()) {
    // The text is passed on without being parsed, so a malformed file gets as far as the module's
    // own reader.
    WriteWholeFile(kSettingsFileName, ReadInput(options.ini));
    return "Vexlorin.ini copied from " + options.ini;
  }
  // Only the file's presence is checked here; whether its contents are usable shows later, in
  // ReadStoredSettings.
  return IsFile(kSettingsFileName) ? "Vexlorin.ini in the current directory"
                                   : "no Vexlorin.ini: the module's defaults";
}

// The settings as the module reads them, by its own reader; nothing when the module
// would have refused the file.
std::optional<StoredSettings> ReadStoredSettings() {
  StoredSettings settings;
  if (!LoadSettings(settings).ok()) return std::nullopt;
  return settings;
}

// What the settings are, as far as zvhost can tell: only Vexlorin's are known. Of
// another plug-in only the file in the current directory can be spoken of, when
// zvhost wrote it.
class SettingsReport {
 public:
  SettingsReport(bool vexlorin, std::string source, bool file_given)
      : vexlorin_(vexlorin), source_(std::move(source)), file_given_(file_given) {}

  // Reads the file afresh on every call and keeps nothing, which lets Run call it again after the
  // dialog. For another plug-in the answer is empty.
  std::optional<StoredSettings> Read() const { return vexlorin_ ? ReadStoredSettings() : std::nullopt; }

  // A non-empty `when` replaces the source in the brackets, as in "settings  StartForTime=60
  // SpeedMin=5 Delay=10 (after the dialog)". For another plug-in such a second report prints
  // nothing, since zvhost cannot tell what the dialog changed.
  void Print(const std::optional<StoredSettings>& settings, const std::string& when = "") const {
    if (vexlorin_) {
      PrintLine("settings  " + (settings ? SettingsText(*settings) : std::string("unknown")) + " (" +
                (when.empty() ? source_ : when) + ")");
    } else if (file_given_ && when.empty()) {
      PrintLine("settings  " + source_ +
                "; the plug-in is not Vexlorin, and what it reads is its own affair");
    }
  }

 private:
  bool vexlorin_;
  std::string source_;
  bool file_given_;
};

// --- The plug-in

constexpr wchar_t kVexlorinId[] = L"{7A3C91E2-4B6D-4F08-9E15-C2D84A6F0B37}";

// The first text labelled "id" decides, and it must match exactly, braces and letter case
// included. With no such label the plug-in counts as a stranger.
bool IsVexlorin(const std::vector<IdentityText>& identity) {
  for (const IdentityText& text : identity) {
    // The label is a char pointer; the std::string makes this compare characters, not addresses.
    if (std::string(text.label) == "id") return text.text == kVexlorinId;
  }
  return false;
}

void PrintIdentity(const std::wstring& path, const std::vector<IdentityText>& texts) {
  PrintLine("plug-in   " + Utf8(path));
  for (const IdentityText& identity : texts) {
    std::string label = identity.label;
    // Pads the label to an 18-character column; a longer one would be cut to fit.
    label.resize(18, ' ');
    PrintLine("  " + label + Utf8(identity.text));
  }
}

// Prints what the module carried out of one slot; returns how many there were.
std::size_t ReportFailures(FailureCatcher& catcher, const std::string& where) {
  const std::vector<std::wstring> failures = catcher.Take();
  for (const std::wstring& message : failures)
    PrintLine("!! " + where + "failure from the module: " + Utf8(message));
  return failures.size();
}

std::unique_ptr<VirtualClock> MakeVirtualClock(HMODULE module, const std::wstring& path) {
  // Checked before the clock is made: if the module did not take its time through this import, its
  // clock and the replay's would drift apart unnoticed.
  if (!ImportsFunction(module, "GetLocalTime")) {
    throw std::runtime_error("--virtual: " + Utf8(path) +
                             " does not import GetLocalTime, so its clock stays real");
  }
  return std::make_unique<VirtualClock>(module);
}

// --- The replay

// Event `second` is due `second / rate` real seconds after the first; rate 0 never
// waits. Ctrl+C ends the wait at once.
class Pacer {
 public:
  explicit Pacer(double rate) : rate_(rate), started_(GetTickCount64()) {}

  void WaitFor(std::int32_t second) {
    if (rate_ <= 0) return;
    // Due times count from the start, not from the previous event, so small delays do not add up.
    // At rate 3600, second 7200 is due 7200 * 1000 / 3600 = 2000 ms after the start.
    const ULONGLONG due = started_ + static_cast<ULONGLONG>(std::llround(second * 1000.0 / rate_));
    const ULONGLONG now = GetTickCount64();
    // The comparison also guards the unsigned subtraction. An event already late is raised without
    // waiting, so the replay catches up.
    if (due > now) WaitForSingleObject(g_interrupt_event, static_cast<DWORD>(due - now));
  }

 private:
  double rate_;
  ULONGLONG started_;
};

std::string ReplayLine(const Replay& replay, const Options& options) {
  std::string ids;
  for (const std::string& id : replay.scenario.ids) ids += " " + id;
  const std::string head =
      "replay    " + replay.source + ": " + std::to_string(replay.scenario.length) + " s";
  // On the real clock the scenario's start is left out, because events then carry the present time
  // instead.
  if (!options.virtual_clock) return head + " on the real clock, one event per second, downloads" + ids;
  char rate[48];
  std::snprintf(rate, sizeof rate, "%g", options.speed);
  const std::string pace = options.speed > 0 ? std::string(rate) + " s per second" : "flat out";
  return head + " from " + DateTimeText(InstantFromCivil(replay.scenario.start)) + ", downloads" + ids +
         "; virtual clock, " + pace;
}

struct ReplayResult {
  std::int32_t events = 0;
  std::size_t failures = 0;
};

// Raises the events in order. For each one the clock and the host's record are set first, then the
// module runs and sends its requests to the host, and only then are failures and the finished
// record collected.
ReplayResult ReplayEvents(const Replay& replay, const Options& options, IZVAddIn* plugin, ScenarioHost& host,
                          VirtualClock* clock, FailureCatcher& catcher, Timeline& timeline) {
  const Scenario& scenario = replay.scenario;
  const Instant start = InstantFromCivil(scenario.start);
  // Without the virtual clock the pace is fixed at one event per second, whatever speed was asked
  // for.
  Pacer pacer(options.virtual_clock ? options.speed : 1.0);
  Progress progress;
  unique_bstr event_name(SysAllocString(L"Timer"));
  ReplayResult result;
  for (std::int32_t second = 0; second < scenario.length && !Interrupted(); ++second) {
    pacer.WaitFor(second);
    // The wait may have been cut short; without this second check one more event would be raised
    // ahead of its time.
    if (Interrupted()) break;
    const Instant now = clock ? AddSeconds(start, second) : LocalNow();
    // Must come before HandleEvent, so that the module reads the same time that the host's record
    // and the timeline show.
    if (clock) clock->Set(SystemTimeOf(now));
    host.BeginEvent(second, now);
    HostText untouched = nullptr;
    plugin->lpVtbl->HandleEvent(&untouched, plugin, event_name.get(), nullptr);
    if (untouched) PrintError("warning: the module wrote HandleEvent's result location");
    const std::string where = TimeOfDayText(now) + " +" + std::to_string(second) + "s ";
    result.failures += ReportFailures(catcher, where);
    // Has to come before the next BeginEvent, which replaces the record.
    timeline.Add(host.event());
    ++result.events;
    progress.Update([&] {
      return "replaying " + TimeOfDayText(now) + " (+" + std::to_string(second) + " s of " +
             std::to_string(scenario.length) + ")";
    });
  }
  if (Interrupted()) PrintError("interrupted after " + std::to_string(result.events) + " events");
  return result;
}

// A scenario's line always mentions failures, even "no failures"; a trace's line adds them only
// when there are some, after the recorded stops if the trace had an event column.
std::string ClosingLine(const Replay& replay, const std::optional<StoredSettings>& settings,
                        const Timeline& timeline, const ReplayResult& result) {
  const std::string failures = result.failures == 0 ? "no failures"
                               : result.failures == 1
                                   ? "1 failure from the module"
                                   : std::to_string(result.failures) + " failures from the module";
  if (!replay.is_trace) {
    return "done: " + std::to_string(result.events) + " events, " + timeline.Summary() + ", " + failures;
  }
  std::string line = "what if " + (settings ? SettingsText(*settings) : std::string("(settings unknown)")) +
                     ": " + timeline.Summary();
  if (replay.recorded_stops) {
    line += "; recorded: " + std::to_string(*replay.recorded_stops) +
            (*replay.recorded_stops == 1 ? " stop" : " stops");
  }
  return line + (result.failures ? ", " + failures : "");
}

// --- The run

int Run(const Options& options) {
  if (options.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  // Parsed before any file is written, so a faulty scenario or trace leaves Vexlorin.ini and an
  // earlier timeline as they were.
  const std::optional<Replay> replay = LoadReplay(options);
  // A timeline that cannot be written must say so before a replay of an hour, not after.
  if (!options.csv.empty()) WriteWholeFile(Wide(options.csv), "");
  // Done before the DLL is loaded, so the file is in place whenever the module comes to read it.
  const std::string settings_source = PrepareSettingsFile(options);

  // The order of these locals matters, as they are destroyed in reverse: the host goes first, then
  // the clock, then the plug-in object, then the library whose code that object runs, and the
  // catcher last.
  FailureCatcher catcher;
  const std::wstring path = options.dll.empty() ? PluginBesideProgram() : Wide(options.dll);
  const PluginLibrary library(path);
  const unique_com<IZVAddIn> object(library.NewObject());
  if (!object) throw std::runtime_error("RegisterPlugIn of " + Utf8(path) + " handed back no object");
  IZVAddIn* plugin = object.get();
  const std::vector<IdentityText> identity = ReadIdentity(plugin);
  PrintIdentity(path, identity);
  const SettingsReport report(IsVexlorin(identity), settings_source,
                              options.settings || !options.ini.empty());
  std::unique_ptr<VirtualClock> clock;
  if (options.virtual_clock) clock = MakeVirtualClock(library.module(), path);
  // Set before AttachHost, so that attaching and the dialog already see the scenario's start time.
  if (clock && replay) clock->Set(SystemTimeOf(InstantFromCivil(replay->scenario.start)));

  // A named object rather than a temporary, so the empty scenario lives at least as long as the
  // downloads made from it.
  const Scenario nothing;
  ScenarioDownloads downloads(replay ? replay->scenario : nothing);
  ScenarioHost host(downloads, !options.quiet);

  plugin->lpVtbl->AttachHost(plugin, host.get());
  const std::vector<std::wstring> attach_failures = catcher.Take();
  if (!attach_failures.empty()) {
    // The host is destroyed as the exception leaves Run, before the plug-in object is released, so
    // the plug-in is told to let go of it first.
    plugin->lpVtbl->DetachHost(plugin);
    throw std::runtime_error("AttachHost failed: " + Utf8(attach_failures.front()));
  }
  std::optional<StoredSettings> settings = report.Read();
  report.Print(settings);

  std::size_t failures = 0;
  if (options.configure) {
    plugin->lpVtbl->Configure(plugin, nullptr);
    failures += ReportFailures(catcher, "Configure: ");
    settings = report.Read();
    report.Print(settings, "after the dialog");
  }

  // Built only after the dialog, so that its phases follow the settings read last.
  Timeline timeline(settings);
  ReplayResult result;
  if (replay) {
    PrintLine(ReplayLine(*replay, options));
    result = ReplayEvents(*replay, options, plugin, host, clock.get(), catcher, timeline);
  }
  // Without a replay `result` is still all zero, so failures from Configure alone are enough to
  // decide the exit status.
  result.failures += failures;

  plugin->lpVtbl->DetachHost(plugin);
  result.failures += ReportFailures(catcher, "DetachHost: ");
  // The one reference left is the host's own: a count of 3 means the module still holds 2. This
  // only warns and does not change the exit status.
  if (host.references() != 1) {
    PrintError("warning: after DetachHost the module still holds " + std::to_string(host.references() - 1) +
               " references to the host");
  }
  // Also reached after Ctrl+C, so an interrupted replay keeps the rows of the events it finished.
  if (!options.csv.empty()) WriteWholeFile(Wide(options.csv), timeline.Csv());
  if (replay) PrintLine(ClosingLine(*replay, settings, timeline, result));
  return result.failures ? kExitFailed : kExitOk;
}

}  // namespace
}  // namespace vex::zvhost

// `zvhost validate ...` validates a plug-in; `validate-one` is one of its checks' own
// processes.
int RunValidation(const std::vector<std::string>& arguments) {
  using namespace vex::validate;
  // The command word itself is dropped before the rest is handed on. The later use of begin() + 1
  // relies on main coming here only with at least one argument.
  if (!arguments.empty() && arguments.front() == kCheckProcessCommand)
    return RunCheckProcess(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  try {
    return RunValidator(
        ParseValidateOptions(std::vector<std::string>(arguments.begin() + 1, arguments.end())));
  } catch (const vex::UsageError& error) {
    vex::PrintError(std::string(error.what()) + " (zvhost validate --help shows the options)");
  } catch (const std::exception& error) {
    vex::PrintError(error.what());
  }
  return vex::kExitCannotRun;
}

int main(int argc, char** argv) {
  using namespace vex::zvhost;
  using vex::PrepareConsole, vex::PrintError, vex::UsageError;
  PrepareConsole();
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // Branches off before the crash filter and the Ctrl+C handler are installed, so those serve only
  // the replay host.
  if (!arguments.empty() &&
      (arguments.front() == "validate" || arguments.front() == vex::validate::kCheckProcessCommand))
    return RunValidation(arguments);
  SetUnhandledExceptionFilter(OnCrash);
  // Manual-reset, so once signalled it stays so and no later wait blocks. Created before the
  // handler is registered, because the handler signals it.
  g_interrupt_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  // Stays in force when Run or ParseOptions throws; only a run that finishes replaces it.
  int status = vex::kExitCannotRun;
  try {
    status = Run(ParseOptions(arguments));
  } catch (const UsageError& error) {
    PrintError(std::string(error.what()) + " (zvhost --help shows the options)");
  } catch (const std::exception& error) {
    PrintError(error.what());
  }
  std::fflush(stdout);
  return status;
}
