// Between the validator and the process of one check, both ways: the command line
// the validator starts the process with, and the lines of the process's log that the
// validator reads back once it has ended (the call under way, the verdict, and the
// note that the process ends with the plug-in still loaded). Each is made and read
// here alone.
//
// The process writes its log (check_log.h) to its standard output and error, which
// the validator points at the check's log file; the process runs in a folder of its
// own that is also its %TEMP%.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "validation/check_info.h"
#include "validation/options.h"
#include "validation/outcome.h"

namespace vex::validate {

// --- The command line: `zvhost validate-one NAME CYCLES PLUGIN [--events N]
// [--timeout S] [--event-limit MS]`

inline constexpr char kCheckProcessCommand[] = "validate-one";

// What the validator starts a check's process with; `program` is zvhost itself.
std::wstring CheckCommandLine(const std::wstring& program, const CheckInfo& check, const std::wstring& plugin,
                              const ValidateOptions& options);

// The command line as the check's process reads it, the words after
// kCheckProcessCommand, with the validator's own option parser: what it does not
// give keeps the validator's default. Throws UsageError, for a check `checks` does
// not hold too.
struct CheckRequest {
  const CheckInfo* check;
  CheckContext context;
};
CheckRequest ReadCheckCommandLine(const std::vector<std::string>& arguments, const CheckTable& checks);

// --- The log's lines

// The line before each call into the plug-in, "call ReportName(result location
// 0x0060FE10, interface pointer 0x00A01230)": the validator names the last one when
// the process hangs or ends without a verdict.
std::string CallLine(const std::string& call);

// The verdict line: "verdict: PASS", "verdict: PASS: <what was measured>",
// "verdict: FAIL: <what was seen>", "verdict: SKIP: <why>". A later one takes the
// place of an earlier (a fault at the process's exit after a pass).
void WriteVerdict(const Outcome& outcome);
// The verdict line for an outcome, made ahead of the moment EndCheckNow writes it.
std::string VerdictLine(const Outcome& outcome);
// Writes the verdict line and ends the check's process at once, from any of its
// threads, making nothing and running nothing more of any DLL: for after a fault that
// may have left a lock of the system's held by a frame that is gone (a stack
// overflow inside the heap).
[[noreturn]] void EndCheckNow(const std::string& verdict_line);

// The line a check writes after its verdict when it ends its process with the
// plug-in still loaded: what happens then is the plug-in's DllMain at the exit.
std::string ExitLine();

// What the validator reads in the log of a process that has ended.
struct CheckLogRead {
  std::optional<Outcome> verdict;     // the last verdict line's
  bool at_exit = false;               // the exit line is there
  std::string last_call;              // the last call line's call; "" where there is none
  std::vector<std::string> findings;  // every finding line's text, in order
};
CheckLogRead ReadCheckLog(const std::string& log);

// A failure's text with how many findings of the log it does not name: "... (and 2
// more findings in the log)". Every way a check fails is counted alike.
std::string WithTheOtherFindings(const std::string& failure, const std::vector<std::string>& findings);

// An exit status as a verdict tells it: "0xC0000409 (STATUS_STACK_BUFFER_OVERRUN: ...)",
// what the status means where it is one of the ends a fault makes.
std::string ExitStatusText(DWORD code);

// The verdict on a check's process that has ended, or that was ended after
// `limit_seconds`: its log's verdict, unless its end says otherwise. A process that
// a fault ended (a stack buffer overrun, a __fastfail, a stack used up) fails,
// whatever its log said before.
struct CheckEnd {
  bool timed_out;
  DWORD exit_code;
  ULONGLONG limit_seconds;
};
Outcome JudgeCheckEnd(const std::string& log, const CheckEnd& end);

}  // namespace vex::validate
