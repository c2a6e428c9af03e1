/*
 * Validates one plug-in DLL by running each selected check of a table in a child process of its
 * own and turning the child's log into a verdict. RunValidator answers help and list first, then
 * has ExpectAPlugin turn away a file that cannot be tested before a child starts. Run holds the
 * chosen checks and a parallel vector of results; it starts RunningCheck objects, waits for one to
 * end or run late, and prints the verdicts in table order. Tally, WriteLog and the exit status
 * read those results, so Run::All has to come before them.
 */
#include "validation/runner.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "harness/console.h"
#include "harness/exit_status.h"
#include "harness/files.h"
#include "harness/pe_image.h"
#include "harness/plugin_library.h"
#include "harness/system_text.h"
#include "validation/check_protocol.h"
#include "validation/register_export.h"
#include "vexlorin_version.h"
#include "win/files.h"
#include "win/unique.h"

namespace vex::validate {
namespace {

// The validator's own trouble with the file, before any check: nothing to validate.
class CannotValidate : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The path is made absolute because each child runs in a temporary directory of its own, where a
// relative name would mean another file. GetFullPathNameW answers 0 on failure and the needed size
// when the buffer is too small, so a path needing 1200 characters fails the test against 1040 and
// comes back as given.
std::wstring FullPath(const std::wstring& path) {
  wchar_t full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(std::size(full)), full, nullptr);
  return length && length < std::size(full) ? std::wstring(full, length) : path;
}

// No such file, not a 32-bit DLL, no RegisterPlugIn: read from the file mapped as
// an image, without running any of it.
void ExpectAPlugin(const std::wstring& path) {
  const std::string shown = Utf8(path);
  if (!IsFile(path.c_str())) throw CannotValidate("cannot validate " + shown + ": no such file");
  // Keeps Windows from stopping the run with a message box when the file cannot be loaded; the old
  // mode returns right after the call.
  const UINT old_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // The flag maps the file without calling DllMain or loading its imports, so a plug-in whose own
  // DLLs are missing still gets past this point.
  const unique_hmodule mapped(LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES));
  // Read before SetErrorMode runs, since a later system call may replace the thread's last error.
  const DWORD error = GetLastError();
  SetErrorMode(old_mode);
  if (!mapped) {
    throw CannotValidate("cannot validate " + shown + ": " +
                         (error == ERROR_BAD_EXE_FORMAT ? std::string("it is not a 32-bit Windows DLL")
                                                        : SystemMessage(error)));
  }
  // A program maps just as a DLL does under this flag, so the file header has to tell them apart.
  const PeImage image(mapped.get());
  if (!(image.Headers().FileHeader.Characteristics & IMAGE_FILE_DLL))
    throw CannotValidate("cannot validate " + shown + ": it is a program, not a DLL");
  // One meant as RegisterPlugIn but named otherwise is a plug-in whose file check fails.
  if (!RegisterPlugInOf(mapped.get()) && !ExportMeantAsRegisterPlugIn(image))
    throw CannotValidate("cannot validate " + shown + ": it exports no RegisterPlugIn, so it is no plug-in");
}

// An empty only list selects the whole table, and skip wins over only: with checks a, b, c, only
// {b, c} and skip {c}, just b is left. Table order is kept. The pointers lead into the table,
// which must outlive them.
std::vector<const CheckInfo*> Selected(const ValidateOptions& options, const CheckTable& table) {
  std::vector<const CheckInfo*> checks;
  auto named = [](const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const CheckInfo& check : table) {
    if (!options.only.empty() && !named(options.only, check.name)) continue;
    if (named(options.skip, check.name)) continue;
    checks.push_back(&check);
  }
  return checks;
}

// --- One check's process

struct Finished {
  Outcome outcome;
  // The child's whole output, held in memory because the log file is deleted with the check's
  // temporary directory.
  std::string log;
  // Wall-clock time from the making of the RunningCheck to Finish, not processor time.
  double seconds;
};

// The children are started from the executable that is running now.
std::wstring ProgramPath() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  return std::wstring(path, length);
}

// A handle this process holds that only the next child inherits: the validator
// starts its children one after the other from one thread.
class Inherited {
 public:
  explicit Inherited(HANDLE handle) : handle_(handle) {
    SetHandleInformation(handle_, HANDLE_FLAG_INHERIT, 1);
  }
  // Without this, a child started later would also inherit the handle and could keep another
  // check's log open.
  ~Inherited() { SetHandleInformation(handle_, HANDLE_FLAG_INHERIT, 0); }
  Inherited(const Inherited&) = delete;
  Inherited& operator=(const Inherited&) = delete;

 private:
  // Borrowed, not closed here. The owner must be declared before this object, so that it is
  // destroyed after it and the flag is cleared on a handle that is still open.
  HANDLE handle_;
};

// A check whose work grows with an option gets time for it.
ULONGLONG ExtraTime(const CheckInfo& check, const ValidateOptions& options) {
  // Both counts are widened before they are multiplied, so the products are 64-bit. 100 cycles at
  // 50 ms and 1000 events at 2 ms give 5000 + 2000 = 7000 ms.
  return static_cast<ULONGLONG>(options.cycles) * check.extra_time.per_cycle_ms +
         static_cast<ULONGLONG>(options.events) * check.extra_time.per_event_ms;
}

// One check's process as the validator sees it: started, waited for, and judged by
// what its log says once it has ended or run out of time.
class RunningCheck {
 public:
  // Members are initialised in the order of their declarations, and log_path_ is built from
  // directory_, so directory_ must stay declared first. The limit is in milliseconds: a timeout of
  // 60 with 7000 ms of extra time gives 67000.
  RunningCheck(const CheckInfo& check, const std::wstring& plugin, const ValidateOptions& options)
      : check_(check),
        directory_(MakeTemporaryDirectory(L"zvhost-check-")),
        log_path_(directory_ + L"\\zvhost-check.log"),
        started_(GetTickCount64()),
        limit_(static_cast<ULONGLONG>(options.timeout) * 1000 + ExtraTime(check, options)) {
    const unique_hfile log(CreateFileW(log_path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Standard input is the null device, so a plug-in that reads it meets the end of the file at
    // once instead of waiting for a key.
    const unique_hfile nothing(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    if (!log || !nothing) throw std::runtime_error("cannot make the log of check " + std::string(check.name));
    const Inherited inherited_log(log.get());
    const Inherited inherited_input(nothing.get());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing.get();
    startup.hStdOutput = log.get();
    startup.hStdError = log.get();
    const std::wstring program = ProgramPath();
    // Not const, because CreateProcessW may write into the command line it is given.
    std::wstring command = CheckCommandLine(program, check, plugin, options);
    PROCESS_INFORMATION started{};
    // TRUE lets the child inherit the two marked handles, without which the standard handles in
    // startup would mean nothing to it. The temporary directory is the child's current one, so
    // files written under relative names go away with it.
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        directory_.c_str(), &startup, &started)) {
      throw std::runtime_error("cannot start the process of check " + std::string(check.name) + ": " +
                               SystemMessage(GetLastError()));
    }
    process_.reset(started.hProcess);
    // Only the process is waited for; the thread's handle is closed as the constructor ends.
    const unique_handle thread(started.hThread);
  }
  // A process still running here was never finished, as when an exception unwinds the run, and is
  // ended first. The wait comes before RemoveTree because a live process holds its log and its
  // current directory, which Windows then refuses to delete.
  ~RunningCheck() {
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT)
      TerminateProcess(process_.get(), kExitHung);
    if (process_) WaitForSingleObject(process_.get(), 5000);
    process_.reset();
    RemoveTree(directory_);
  }
  RunningCheck(const RunningCheck&) = delete;
  RunningCheck& operator=(const RunningCheck&) = delete;

  const CheckInfo& check() const { return check_; }
  HANDLE handle() const { return process_.get(); }
  // On the GetTickCount64 clock, in milliseconds.
  ULONGLONG deadline() const { return started_ + limit_; }

  // After the process has ended, or when its time is up.
  Finished Finish(bool timed_out) {
    if (timed_out) {
      // TerminateProcess returns before the process is gone; the wait lets the exit code and the
      // log settle before they are read, for at most 5 seconds.
      TerminateProcess(process_.get(), kExitHung);
      WaitForSingleObject(process_.get(), 5000);
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    // A log that cannot be read is judged as an empty one.
    const std::string log = ReadWholeFile(log_path_).value_or("");
    const double seconds = static_cast<double>(GetTickCount64() - started_) / 1000;
    // The limit is handed on in whole seconds, so 67500 ms is told as 67.
    return {JudgeCheckEnd(log, {timed_out, code, limit_ / 1000}), log, seconds};
  }

 private:
  const CheckInfo& check_;
  std::wstring directory_;
  std::wstring log_path_;
  ULONGLONG started_;
  ULONGLONG limit_;
  unique_handle process_;
};

// --- The run

std::string ResultLine(const CheckInfo& check, const Outcome& outcome) {
  return std::string(VerdictWord(outcome.verdict)) + " " + check.name +
         (outcome.text.empty() ? "" : ": " + outcome.text);
}

class Run {
 public:
  // The options are kept by reference and must outlive the run. results_ takes its size from
  // checks_, so checks_ has to be declared before it.
  Run(const ValidateOptions& options, const CheckTable& table, std::wstring plugin)
      : options_(options),
        plugin_(std::move(plugin)),
        checks_(Selected(options, table)),
        results_(checks_.size()) {}

  // Runs every check; prints each line in the order of the checks as soon as it and
  // those before it are done.
  void All() {
    std::size_t next = 0;
    std::vector<std::pair<std::size_t, std::unique_ptr<RunningCheck>>> running;
    // Zero jobs means one for each processor.
    const std::size_t jobs = options_.jobs ? static_cast<std::size_t>(options_.jobs) : Processors();
    while (next < checks_.size() || !running.empty()) {
      while (next < checks_.size() && running.size() < jobs && CanStart(*checks_[next], running.size())) {
        // The index goes along with the process because checks end in another order than they
        // start.
        running.emplace_back(next, std::make_unique<RunningCheck>(*checks_[next], plugin_, options_));
        ++next;
        // Nothing may start beside a check that runs alone. With four jobs and A, B, T, C, where T
        // runs alone, A and B start, T waits until both are done, and C waits until T has ended.
        // next has already moved on, hence the minus one.
        if (checks_[next - 1]->Has(kRunsAlone)) break;
      }
      WaitForOne(running);
      PrintReady();
    }
  }

  const std::vector<const CheckInfo*>& checks() const { return checks_; }
  const std::vector<std::optional<Finished>>& results() const { return results_; }

 private:
  static std::size_t Processors() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return std::max<std::size_t>(1, system.dwNumberOfProcessors);
  }

  // A check that measures time runs when nothing else does.
  static bool CanStart(const CheckInfo& check, std::size_t running) {
    return !check.Has(kRunsAlone) || running == 0;
  }

  // Sleeps until a process ends or the nearest deadline passes, then finishes each one that has
  // ended or is late, which may be several or none.
  void WaitForOne(std::vector<std::pair<std::size_t, std::unique_ptr<RunningCheck>>>& running) {
    if (running.empty()) return;
    std::vector<HANDLE> handles;
    ULONGLONG soonest = running.front().second->deadline();
    for (const auto& [index, process] : running) {
      handles.push_back(process->handle());
      soonest = std::min(soonest, process->deadline());
    }
    const ULONGLONG now = GetTickCount64();
    // A deadline already passed gives 0 instead of wrapping round: 67000 at time 66500 waits 500
    // ms, at 67100 not at all.
    const DWORD wait = soonest > now ? static_cast<DWORD>(soonest - now) : 0;
    WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, wait);
    for (std::size_t i = 0; i < running.size();) {
      // The end is tested before the clock, so a check that ended just at its deadline is judged
      // as ended, not as timed out.
      const bool ended = WaitForSingleObject(running[i].second->handle(), 0) == WAIT_OBJECT_0;
      const bool late = !ended && GetTickCount64() >= running[i].second->deadline();
      if (ended || late) {
        // Finish must come before the erase, which destroys the RunningCheck and deletes its log.
        // The erase moves the next entry to i, so i stays.
        results_[running[i].first] = running[i].second->Finish(late);
        running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }

  void PrintReady() {
    // If check 2 ends first nothing is printed; once check 0 is done its line appears, and the
    // loop stops at check 1 until that has a result.
    while (printed_ < results_.size() && results_[printed_]) {
      PrintLine(ResultLine(*checks_[printed_], results_[printed_]->outcome));
      // Lets a reader behind a pipe see each verdict when it is known, not when the buffer fills.
      std::fflush(stdout);
      ++printed_;
    }
  }

  const ValidateOptions& options_;
  std::wstring plugin_;
  std::vector<const CheckInfo*> checks_;
  std::vector<std::optional<Finished>> results_;
  std::size_t printed_ = 0;
};

// Gives the failures back through failed, which is reset first. The skipped count is named only
// when it is not zero.
std::string Tally(const Run& run, int& failed) {
  int passed = 0;
  int skipped = 0;
  failed = 0;
  for (const std::optional<Finished>& result : run.results()) {
    if (!result) continue;
    (result->outcome.verdict == Outcome::kPass   ? passed
     : result->outcome.verdict == Outcome::kFail ? failed
                                                 : skipped)++;
  }
  return std::to_string(passed) + " passed, " + std::to_string(failed) + " failed" +
         (skipped ? ", " + std::to_string(skipped) + " skipped" : "");
}

// --- The log's head: what a bug report needs to know of the run

std::string SystemText() {
  using RtlGetVersionProc = LONG(WINAPI*)(OSVERSIONINFOW*);
  using WineVersionProc = const char*(CDECL*)();
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  // RtlGetVersion tells the real version, where GetVersionEx answers by the program's manifest.
  const auto rtl_get_version =
      reinterpret_cast<RtlGetVersionProc>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (rtl_get_version) rtl_get_version(&version);
  std::string text = "Windows " + std::to_string(version.dwMajorVersion) + "." +
                     std::to_string(version.dwMinorVersion) + "." + std::to_string(version.dwBuildNumber);
  // Only Wine's ntdll exports this name, so finding it is the test for Wine.
  const auto wine_version =
      reinterpret_cast<WineVersionProc>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  if (wine_version) text += ", under Wine " + std::string(wine_version());
  return text;
}

std::string LocalTimeText() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  return text;
}

// The path alone is the answer when the attributes cannot be read. File times are kept in UTC and
// turned into local time here, to agree with the log's date line.
std::string FileText(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return Utf8(path);
  FILETIME local;
  SYSTEMTIME written;
  FileTimeToLocalFileTime(&data.ftLastWriteTime, &local);
  FileTimeToSystemTime(&local, &written);
  char text[96];
  std::snprintf(text, sizeof text, " (%lu bytes, written %04u-%02u-%02u %02u:%02u:%02u)",
                static_cast<unsigned long>(data.nFileSizeLow), written.wYear, written.wMonth, written.wDay,
                written.wHour, written.wMinute, written.wSecond);
  return Utf8(path) + text;
}

// Selected gives the same list that the run used, since it depends on the options and the table
// alone.
std::string DescribeRun(const ValidateOptions& options, const CheckTable& table, const std::wstring& plugin) {
  std::string checks;
  for (const CheckInfo* check : Selected(options, table))
    checks += (checks.empty() ? "" : " ") + std::string(check->name);
  return "zvhost validate " VEXLORIN_VERSION_TEXT
         "\r\n"
         "date      " +
         LocalTimeText() +
         "\r\n"
         "system    " +
         SystemText() +
         "\r\n"
         "plug-in   " +
         FileText(plugin) +
         "\r\n"
         "checks    " +
         checks +
         "\r\n"
         "cycles    " +
         std::to_string(options.cycles) + ", events " + std::to_string(options.events) + ", time limit " +
         std::to_string(options.timeout) + " s a check, event limit " + std::to_string(options.event_limit) +
         " ms\r\n";
}

// The checks and results share their indexes. The log is put together in memory and written once,
// after the last check.
void WriteLog(const ValidateOptions& options, const CheckTable& table, const std::wstring& plugin,
              const Run& run, const std::string& tally) {
  std::string text = DescribeRun(options, table, plugin);
  for (std::size_t i = 0; i < run.checks().size(); ++i) {
    const std::optional<Finished>& result = run.results()[i];
    if (!result) continue;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, " (%.2f s)", result->seconds);
    text += "\r\n== " + ResultLine(*run.checks()[i], result->outcome) + seconds + "\r\n" + result->log;
  }
  text += "\r\n== " + tally + "\r\n";
  WriteWholeFile(Wide(options.log), text);
}

}  // namespace

int RunValidator(const ValidateOptions& options, const CheckTable& checks) {
  if (options.help) {
    std::fputs(kValidateHelp, stdout);
    return kExitOk;
  }
  if (options.list) {
    std::size_t longest = 0;
    for (const CheckInfo& check : checks) longest = std::max(longest, std::strlen(check.name));
    for (const CheckInfo& check : checks) {
      std::string name = check.name;
      // Pads each name to one column past the longest, so the summaries line up: a longest name of
      // 12 puts them after 13 characters.
      name.resize(longest + 1, ' ');
      PrintLine(name + check.summary);
    }
    return kExitOk;
  }
  const std::wstring plugin = FullPath(Wide(options.plugin));
  // Only trouble with the file itself ends here. A check that cannot be started throws a plain
  // runtime_error, which goes on to the caller.
  try {
    ExpectAPlugin(plugin);
  } catch (const CannotValidate& error) {
    PrintError(error.what());
    return kExitCannotRun;
  }
  Run run(options, checks, plugin);
  run.All();
  int failed = 0;
  const std::string tally = Tally(run, failed);
  PrintLine(tally);
  if (!options.log.empty()) {
    WriteLog(options, checks, plugin, run, tally);
  } else if (failed) {
    PrintError("--log FILE keeps every call the host made and saw, for a bug report");
  }
  return failed ? kExitFailed : kExitOk;
}

}  // namespace vex::validate
