#include "validation/check_process.h"

#include <windows.h>

#include <algorithm>
#include <csignal>
#include <optional>

#include "harness/arguments.h"
#include "harness/exit_status.h"
#include "harness/stack_probe.h"
#include "validation/check_log.h"
#include "validation/check_protocol.h"
#include "validation/display.h"
#include "validation/probed_plugin.h"
#include "validation/stray_calls.h"
#include "validation/unload_watch.h"

namespace vex::validate {
namespace {

std::string During() {
  const std::string& call = Log().current_call();
  return call.empty() ? " outside any call into the plug-in" : " in " + call;
}

const char* g_judged_by = nullptr;  // CrashesJudgedBy's check, while one lives

// A crash is the check's verdict, or, where another check judges it, a skip that
// names that one.
[[noreturn]] void EndWithCrash(const std::string& seen) {
  if (g_judged_by)
    WriteVerdict(
        {Outcome::kSkip, seen + " (the " + g_judged_by + " check judges that), and this check cannot go on"});
  else
    WriteVerdict({Outcome::kFail, seen});
  ExitProcess(kExitCrashed);
}

// Nothing above caught it: on a thread the plug-in started, or past the frame of a
// call (a stack the plug-in broke).
LONG WINAPI OnUnhandled(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD& record = *info->ExceptionRecord;
  const UnwoundException exception = ExceptionOf(record, info->ContextRecord);
  EndWithCrash(Classify(exception).description + During() + ", and nothing caught it");
}

// A C++ exception that finds no handler ends in std::terminate, which tells on
// standard error (above the verdict in the log) and calls abort.
void OnAbort(int) {
  EndWithCrash("the plug-in's C runtime called abort()" + During() +
               ": a C++ exception that found no handler ends so (see the log); catch every "
               "exception inside each slot (try and catch (...) around its body) and hand "
               "a failure to the host as the header says");
}

Outcome Run(const CheckInfo& check, const CheckContext& context) {
  if (check.Has(kNeedsDisplay) && !CanShowWindows())
    return {Outcome::kSkip, "no display: Windows cannot show a window here (run under X or xvfb-run)"};
  try {
    return check.run(context);
  } catch (const CheckFailure& failure) {
    return {Outcome::kFail, failure.what()};
  } catch (const CheckSkipped& skipped) {
    return {Outcome::kSkip, skipped.what()};
  } catch (const std::exception& error) {
    return {Outcome::kFail, std::string("the validator could not go on: ") + error.what()};
  }
}

// A plug-in that writes into %TEMP% writes into the check's own folder, where the
// process-state check finds it and no other check's process sees it.
void TemporaryFolderOfItsOwn() {
  wchar_t folder[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
  if (!length || length >= MAX_PATH - 8) return;
  const std::wstring temporary = std::wstring(folder, length) + L"\\temp";
  if (!CreateDirectoryW(temporary.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return;
  SetEnvironmentVariableW(L"TEMP", temporary.c_str());
  SetEnvironmentVariableW(L"TMP", temporary.c_str());
}

}  // namespace

CrashesJudgedBy::CrashesJudgedBy(const char* check) {
  g_judged_by = check;
}

CrashesJudgedBy::~CrashesJudgedBy() {
  g_judged_by = nullptr;
}

int RunCheckProcess(const std::vector<std::string>& arguments, const CheckTable& checks) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(OnUnhandled);
  // The host a plug-in meets: Windows' floating-point defaults, whatever the C
  // runtime of zvhost chose at its start.
  UseWindowsFloatingPointDefaults();
  std::signal(SIGABRT, OnAbort);
  std::optional<CheckRequest> request;
  try {
    request = ReadCheckCommandLine(arguments, checks);
  } catch (const UsageError& error) {
    WriteVerdict({Outcome::kFail, error.what()});
    return kExitCannotRun;
  }
  const CheckInfo& check = *request->check;
  TemporaryFolderOfItsOwn();
  WatchUnloads(request->context.timeout, check.Has(kJudgesUnloadHang));
  Log().Line(std::string("check ") + check.name + ": " + check.summary);
  // Ended at once: the plug-in is unloaded by now, and what the process's own end
  // would still run of it (the callback of an FLS slot it left, as this thread ends)
  // is the reload check's to tell, as an end with it loaded is the exit check's.
  const Outcome outcome = Run(check, request->context);
  if (const std::string strays = StrayCallsSeen(); !strays.empty()) Log().Line(strays);
  EndCheckNow(VerdictLine(outcome));
}

}  // namespace vex::validate
