#include "validator/check_process.h"

#include <windows.h>

#include <csignal>
#include <cstdlib>

#include "harness/stack_probe.h"
#include "harness/system_text.h"
#include "validator/check_log.h"
#include "validator/checks.h"

namespace vex::validate {
namespace {

void WriteVerdict(const Outcome& outcome) {
  Log().Write(VerdictLine(outcome));
}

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
  ExitProcess(3);
}

// A C++ exception that finds no handler ends in std::terminate, which tells on
// standard error (above the verdict in the log) and calls abort.
void OnAbort(int) {
  WriteVerdict({Outcome::kFail, "the plug-in's C runtime called abort()" + During() +
                                    ": a C++ exception that found no handler ends so (see the log)"});
  ExitProcess(3);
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

}  // namespace

std::string VerdictLine(const Outcome& outcome) {
  static const char* const kWords[] = {"PASS", "FAIL", "SKIP"};
  return std::string(kVerdictPrefix) + kWords[outcome.verdict] +
         (outcome.text.empty() ? "" : ": " + outcome.text) + "\r\n";
}

void EndCheckNow(const std::string& verdict_line) {
  Log().Write(verdict_line);
  TerminateProcess(GetCurrentProcess(), 0);
  ExitProcess(0);
}

int RunCheckProcess(const std::vector<std::string>& arguments) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(OnUnhandled);
  // The host a plug-in meets: Windows' floating-point defaults, whatever the C
  // runtime of zvhost chose at its start.
  UseWindowsFloatingPointDefaults();
  std::signal(SIGABRT, OnAbort);
  const CheckInfo* check = arguments.size() == 4 ? FindCheck(arguments[0]) : nullptr;
  if (!check) {
    WriteVerdict({Outcome::kFail, "the validator started a check it does not know"});
    return 1;
  }
  const CheckContext context{Wide(arguments[3]), std::atoi(arguments[1].c_str()),
                             std::atoi(arguments[2].c_str())};
  Log().Line(std::string("check ") + check->name + ": " + check->summary);
  WriteVerdict(Run(*check, context));
  return 0;
}

}  // namespace vex::validate
