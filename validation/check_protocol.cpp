/*
 * Carries a check's request to its process and the result back as text, with the writer and the
 * reader of each format side by side. CheckCommandLine's words return through ReadCheckCommandLine
 * and the validator's ordinary option parser. ReadCheckLog splits a finished log into lines and
 * picks out the verdict, the exit line, the last call and the findings. JudgeCheckEnd weighs these
 * against the time-out and the exit code, then adds the count of other findings to a failure.
 * Writers and readers share the prefixes below, so a changed format must still be one the reader
 * can take apart.
 */
#include "validation/check_protocol.h"

#include <windows.h>

#include <algorithm>

#include "harness/arguments.h"
#include "harness/exit_status.h"
#include "harness/system_text.h"
#include "validation/check_log.h"
#include "validation/findings.h"
#include "validation/log_text.h"

namespace vex::validate {
namespace {

// Matched at the very start of a line: any other log line that began with these five characters
// would be taken for a call.
constexpr char kCallPrefix[] = "call ";
constexpr char kVerdictPrefix[] = "verdict: ";
// Logged as a call line, so it also becomes the last call of the log. It has no "(", so
// VerdictOfEnd's cut at the arguments leaves it whole.
constexpr char kExitCall[] = "DllMain at the process's exit, the plug-in still loaded";

// The quotes keep a path with spaces one word. The text is UTF-8 because CheckCommandLine joins
// narrow strings and widens the whole once.
std::string Quote(const std::wstring& argument) {
  return "\"" + Utf8(argument) + "\"";
}

// Splits at \n and drops one \r before it: "a\r\n\r\nb" gives "a", "" and "b". A last line without
// a line end is kept, and a line end at the very end adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    // Without a further \n, `end` is the text's size, so this steps past it and the loop stops.
    begin = end + 1;
  }
  return lines;
}

bool StartsWith(const std::string& line, const char* prefix) {
  return line.rfind(prefix, 0) == 0;
}

// Searches from the end, so that a later verdict wins over an earlier one. "verdict: FAIL: x"
// leaves "FAIL: x", whose text from position 6 is "x"; a bare "PASS" is shorter than that and
// gives an empty text.
std::optional<Outcome> VerdictIn(const std::vector<std::string>& lines) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!StartsWith(*line, kVerdictPrefix)) continue;
    const std::string rest = line->substr(std::string(kVerdictPrefix).size());
    // The word and ": " stand before the text, every word has four letters.
    constexpr std::size_t kTextAt = 6;
    return Outcome{VerdictAtStartOf(rest), rest.size() > kTextAt ? rest.substr(kTextAt) : ""};
  }
  return std::nullopt;
}

// Keeps the call's arguments; VerdictOfEnd cuts them off.
std::string LastCallIn(const std::vector<std::string>& lines) {
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (StartsWith(*line, kCallPrefix)) return line->substr(std::string(kCallPrefix).size());
  }
  return "";
}

// Goes forwards, unlike the two searches above, to keep the findings in log order; the prefix is
// the one Findings::Add writes.
std::vector<std::string> FindingsIn(const std::vector<std::string>& lines) {
  std::vector<std::string> findings;
  for (const std::string& line : lines) {
    if (StartsWith(line, kFindingPrefix)) findings.push_back(line.substr(std::string(kFindingPrefix).size()));
  }
  return findings;
}

struct StatusMeaning {
  DWORD code;
  const char* text;
};

// The statuses a process ends with when Windows, or the code itself, ends it for a
// fault: no handler of the process runs for the first two, so the check's own
// report cannot tell them.
const StatusMeaning kFaultStatuses[] = {
    {0xC0000409,
     "STATUS_STACK_BUFFER_OVERRUN: the process ended itself at once, as a stack cookie check (/GS) that "
     "found a "
     "buffer on the stack overrun does, or any __fastfail; no exception handler ran"},
    {0xC00000FD, "STATUS_STACK_OVERFLOW: a thread used up its stack, and nothing was left to handle it with"},
    {0xC0000005, "STATUS_ACCESS_VIOLATION: an access violation that no handler took"},
    {0xC0000374, "STATUS_HEAP_CORRUPTION: the heap found its own records overwritten"},
    {0xC000001D,
     "STATUS_ILLEGAL_INSTRUCTION: an instruction the processor does not know, no handler took it"},
    {0xC0000417, "STATUS_INVALID_CRT_PARAMETER: the C runtime was given an argument it refuses"},
};

// Null for every code outside the table, 0 and ordinary exit codes among them. ExitStatusText then
// shows the number alone, and VerdictOfEnd does not count the end as a fault.
const StatusMeaning* FaultStatus(DWORD code) {
  for (const StatusMeaning& status : kFaultStatuses) {
    if (status.code == code) return &status;
  }
  return nullptr;
}

}  // namespace

// ReadCheckCommandLine takes the name, the cycles and the plug-in by position, so their order here
// and there must change together. The three limits are written out even where they equal the
// defaults, so both processes work with the same numbers.
std::wstring CheckCommandLine(const std::wstring& program, const CheckInfo& check, const std::wstring& plugin,
                              const ValidateOptions& options) {
  return Wide(Quote(program) + " " + kCheckProcessCommand + " " + check.name + " " +
              std::to_string(options.cycles) + " " + Quote(plugin) + " --events " +
              std::to_string(options.events) + " --timeout " + std::to_string(options.timeout) +
              " --event-limit " + std::to_string(options.event_limit));
}

CheckRequest ReadCheckCommandLine(const std::vector<std::string>& arguments, const CheckTable& checks) {
  // The count is tested before any word is read: fewer than three words end in the same UsageError
  // as an unknown name.
  const CheckInfo* check = arguments.size() >= 3 ? FindCheck(checks, arguments[0]) : nullptr;
  if (!check) throw UsageError("the validator started a check it does not know");
  // The plug-in and the cycles as the validator's own command line gives them.
  std::vector<std::string> words{arguments[2], "--cycles", arguments[1]};
  // With exactly three words this adds nothing, and the parser's defaults stand.
  words.insert(words.end(), arguments.begin() + 3, arguments.end());
  const ValidateOptions options = ParseValidateOptions(words, checks);
  return {check,
          {Wide(options.plugin), options.cycles, options.events, options.timeout, options.event_limit}};
}

// Has no line end, unlike VerdictLine: whoever logs it must end the line, or the reader would not
// find the next prefix at a line's start.
std::string CallLine(const std::string& call) {
  return kCallPrefix + call;
}

void WriteVerdict(const Outcome& outcome) {
  Log().Write(VerdictLine(outcome));
}

// An empty text leaves out the ": " too. The text must stay on one line, since VerdictIn reads
// back only the line that holds the prefix.
std::string VerdictLine(const Outcome& outcome) {
  return std::string(kVerdictPrefix) + VerdictWord(outcome.verdict) +
         (outcome.text.empty() ? "" : ": " + outcome.text) + "\r\n";
}

void EndCheckNow(const std::string& verdict_line) {
  Log().Write(verdict_line);
  // Must follow the write, as nothing runs after it. Unlike ExitProcess, it calls no DllMain of
  // the loaded DLLs, which could wait for a lock that is never released.
  TerminateProcess(GetCurrentProcess(), kExitOk);
  // Reached only if TerminateProcess returns; a [[noreturn]] function must not run off its end.
  ExitProcess(kExitOk);
}

std::string ExitLine() {
  return CallLine(kExitCall);
}

CheckLogRead ReadCheckLog(const std::string& log) {
  const std::vector<std::string> lines = Lines(log);
  // The exit line has to match a whole line, while the other three readers match a prefix.
  return {VerdictIn(lines), std::find(lines.begin(), lines.end(), ExitLine()) != lines.end(),
          LastCallIn(lines), FindingsIn(lines)};
}

// Compares whole texts, so `failure` must be passed before anything is added to it. With three
// findings and a failure that is one of them, two others are reported; a hang, which is no
// finding, beside one finding reports "1 more finding".
std::string WithTheOtherFindings(const std::string& failure, const std::vector<std::string>& findings) {
  const bool named = std::find(findings.begin(), findings.end(), failure) != findings.end();
  // Cannot wrap below zero: `named` is true only when the list holds at least one finding.
  const std::size_t others = findings.size() - (named ? 1 : 0);
  if (others == 0) return failure;
  return failure + " (and " + std::to_string(others) + " more finding" + (others > 1 ? "s" : "") +
         " in the log)";
}

}  // namespace vex::validate

namespace vex::validate {

std::string ExitStatusText(DWORD code) {
  const StatusMeaning* status = FaultStatus(code);
  return Hex(code) + (status ? std::string(" (") + status->text + ")" : "");
}

namespace {

// A window's own loop is the usual hang of a settings window: the validator closes
// it as a host's user does, through the thread's queue.
std::string MendOfHang(const std::string& call) {
  // Needs the bare name, without arguments, as VerdictOfEnd passes it.
  if (call == "Configure") {
    return "a settings window's loop takes every message of the thread (GetMessage with no window, as "
           "DialogBox and MessageBox do) and ends when its window is closed";
  }
  // Also the advice when no call was logged and the name is empty.
  return "wait for nothing (a thread, an answer, a message) without a time-out";
}

// The order of the tests is the rule: a time-out comes first, then a bad end after a pass, then a
// fault's status, and only then the log's own verdict. Moving the last one up would let a process
// that crashed after "verdict: PASS" pass.
Outcome VerdictOfEnd(const CheckLogRead& read, const CheckEnd& end) {
  // The call's name: its arguments' addresses mean nothing to the plug-in's author.
  const std::string call = read.last_call.substr(0, read.last_call.find('('));
  const std::string in = call.empty() ? "" : " in " + call;
  const std::string limit = std::to_string(end.limit_seconds);
  // A check that ends its process with the plug-in loaded has its verdict before
  // the end; the end itself is the plug-in's DllMain.
  if (end.timed_out && read.at_exit) {
    return {Outcome::kFail,
            "the process did not end within " + limit +
                " s: it hangs in DllMain at the process's exit, and so does a host that ends with "
                "the plug-in loaded; at DLL_PROCESS_DETACH with a non-null lpReserved the process is ending "
                "and its other threads are gone: wait for nothing there"};
  }
  // Without the exit line the hang is laid to the last call logged, and it fails the check
  // whatever verdict the log holds.
  if (end.timed_out) {
    const std::string with = call.empty() ? "" : ", and the host's thread that made the call hangs with it";
    return {Outcome::kFail, "no verdict within " + limit + " s: it hangs" + in + with +
                                "; every call must return: " + MendOfHang(call)};
  }
  const std::optional<Outcome>& verdict = read.verdict;
  const bool passed = verdict && verdict->verdict == Outcome::kPass;
  // At the exit any code but 0 spoils a pass, not just those in the fault table: exit code 3 after
  // a pass fails here, while without the exit line the same code leaves the pass standing.
  if (passed && read.at_exit && end.exit_code != 0) {
    return {Outcome::kFail, "the process ended with exit code " + ExitStatusText(end.exit_code) +
                                " in DllMain at the process's exit, with the plug-in still loaded; at "
                                "DLL_PROCESS_DETACH with a non-null lpReserved the process is ending: free "
                                "nothing and call nothing there"};
  }
  // Overrules a pass and a skip. An earlier failure is kept, as its text says more about the cause
  // than the exit code does.
  if (verdict && FaultStatus(end.exit_code) && verdict->verdict != Outcome::kFail) {
    return {Outcome::kFail, "after its verdict (" + std::string(VerdictWord(verdict->verdict)) +
                                "), the check's process ended with exit code " +
                                ExitStatusText(end.exit_code) + in};
  }
  if (verdict) return *verdict;
  // No verdict line is a failure even with exit code 0: the check never got to its result.
  return {Outcome::kFail, "the check's process ended with exit code " + ExitStatusText(end.exit_code) +
                              " before its verdict" + in};
}

}  // namespace

Outcome JudgeCheckEnd(const std::string& log, const CheckEnd& end) {
  const CheckLogRead read = ReadCheckLog(log);
  Outcome outcome = VerdictOfEnd(read, end);
  // Only failures get the count; a pass or a skip keeps its text even if the log holds findings.
  if (outcome.verdict == Outcome::kFail) outcome.text = WithTheOtherFindings(outcome.text, read.findings);
  return outcome;
}

}  // namespace vex::validate
