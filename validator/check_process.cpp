#include "validator/check_process.h"

#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "harness/exit_status.h"
#include "harness/stack_probe.h"
#include "harness/system_text.h"
#include "validator/check_log.h"
#include "validator/checks.h"
#include "validator/unload_watch.h"

namespace vex::validate {

void WriteVerdict(const Outcome& outcome) {
  Log().Write(VerdictLine(outcome));
}

namespace {

std::string During() {
  const std::string& call = Log().current_call();
  return call.empty() ? " outside any call into the plug-in" : " in " + call;
}

// Nothing above caught it: on a thread the plug-in started, or past the frame of a
// call (a stack the plug-in broke).
LONG WINAPI OnUnhandled(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD& record = *info->ExceptionRecord;
  const UnwoundException exception{
      record.ExceptionCode, record.ExceptionFlags, record.ExceptionAddress,
      std::vector<ULONG_PTR>(record.ExceptionInformation,
                             record.ExceptionInformation + std::min<DWORD>(record.NumberParameters, 15))};
  WriteVerdict({Outcome::kFail, Classify(exception).description + During() + ", and nothing caught it"});
  ExitProcess(kExitCrashed);
}

// A C++ exception that finds no handler ends in std::terminate, which tells on
// standard error (above the verdict in the log) and calls abort.
void OnAbort(int) {
  WriteVerdict({Outcome::kFail, "the plug-in's C runtime called abort()" + During() +
                                    ": a C++ exception that found no handler ends so (see the log)"});
  ExitProcess(kExitCrashed);
}

Outcome Run(const CheckInfo& check, const CheckContext& context) {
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

// "--events 200 --timeout 30" after the plug-in; what is not given keeps its default.
void ReadOptions(const std::vector<std::string>& arguments, CheckContext& context) {
  for (std::size_t i = 3; i + 1 < arguments.size(); i += 2) {
    const int value = std::atoi(arguments[i + 1].c_str());
    if (arguments[i] == "--events") context.events = value;
    if (arguments[i] == "--timeout") context.timeout = value;
    if (arguments[i] == "--event-limit") context.event_limit = value;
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

std::string VerdictLine(const Outcome& outcome) {
  static const char* const kWords[] = {"PASS", "FAIL", "SKIP"};
  return std::string(kVerdictPrefix) + kWords[outcome.verdict] +
         (outcome.text.empty() ? "" : ": " + outcome.text) + "\r\n";
}

void EndCheckNow(const std::string& verdict_line) {
  Log().Write(verdict_line);
  TerminateProcess(GetCurrentProcess(), kExitOk);
  ExitProcess(kExitOk);
}

int RunCheckProcess(const std::vector<std::string>& arguments) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(OnUnhandled);
  // The host a plug-in meets: Windows' floating-point defaults, whatever the C
  // runtime of zvhost chose at its start.
  UseWindowsFloatingPointDefaults();
  std::signal(SIGABRT, OnAbort);
  const CheckInfo* check = arguments.size() >= 3 ? FindCheck(arguments[0]) : nullptr;
  if (!check) {
    WriteVerdict({Outcome::kFail, "the validator started a check it does not know"});
    return kExitCannotRun;
  }
  CheckContext context{Wide(arguments[2]), std::atoi(arguments[1].c_str())};
  ReadOptions(arguments, context);
  TemporaryFolderOfItsOwn();
  // A third of the check's time, at most 10 s: a DllMain that takes longer at
  // unload is one that does not return.
  WatchUnloads(std::max(1, std::min(10, context.timeout / 3)), false);
  Log().Line(std::string("check ") + check->name + ": " + check->summary);
  WriteVerdict(Run(*check, context));
  return kExitOk;
}

}  // namespace vex::validate
