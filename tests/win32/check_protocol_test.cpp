// The protocol between the validator and the process of one check
// (validation/check_protocol.h), both ways: what the validator puts on a check's
// command line is what the process reads there, and what the process writes into
// its log is what the validator reads back. The two sides run in different
// processes, so a side that changes alone shows only here or as a check that fails
// for no fault of the plug-in's.
#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "harness/arguments.h"
#include "harness/system_text.h"
#include "validation/check_protocol.h"
#include "validation/findings.h"

namespace vextest {
namespace {

using vex::validate::CheckInfo;
using vex::validate::CheckTable;
using vex::validate::Outcome;

vex::validate::Outcome Passes(const vex::validate::CheckContext&) {
  return {Outcome::kPass, ""};
}

const CheckTable kTable = {{"first", "the first check", Passes}, {"second", "the second check", Passes}};

// The words after the command, as the check's process gets them in its argv.
std::vector<std::string> WordsAfterTheCommand(const std::wstring& command_line) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(command_line.c_str(), &count);
  std::vector<std::string> after;
  for (int i = 2; i < count; ++i) after.push_back(vex::Utf8(words[i]));
  EXPECT_GE(count, 2);
  if (count >= 2) {
    EXPECT_EQ(vex::Utf8(words[1]), vex::validate::kCheckProcessCommand);
  }
  LocalFree(words);
  return after;
}

TEST(CheckProtocol, TheProcessReadsTheCommandLineTheValidatorMakes) {
  struct Row {
    const char* name;
    std::size_t check;
    const char* plugin;
    int cycles, events, timeout, event_limit;
  };
  const Row rows[] = {
      {"the defaults", 0, "C:\\plugins\\Plugin.dll", 20, 200, 30, 16},
      {"a path with spaces", 1, "C:\\Program Files\\The Host\\Plug In.dll", 2, 4, 1, 1},
      {"every option at its largest", 1, "Z:\\p.dll", 100000, 1000000, 86400, 60000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    vex::validate::ValidateOptions options;
    options.cycles = row.cycles;
    options.events = row.events;
    options.timeout = row.timeout;
    options.event_limit = row.event_limit;
    const std::wstring plugin = vex::Wide(row.plugin);
    const std::wstring line =
        vex::validate::CheckCommandLine(L"C:\\kit\\zvhost.exe", kTable[row.check], plugin, options);
    const vex::validate::CheckRequest request =
        vex::validate::ReadCheckCommandLine(WordsAfterTheCommand(line), kTable);
    EXPECT_EQ(request.check, &kTable[row.check]);
    EXPECT_EQ(request.context.plugin, plugin);
    EXPECT_EQ(request.context.cycles, row.cycles);
    EXPECT_EQ(request.context.events, row.events);
    EXPECT_EQ(request.context.timeout, row.timeout);
    EXPECT_EQ(request.context.event_limit, row.event_limit);
  }
}

TEST(CheckProtocol, AProcessToldWhatItCannotRunSaysWhy) {
  struct Row {
    const char* name;
    std::vector<std::string> words;
    const char* says;
  };
  const Row rows[] = {
      {"a check the table lacks",
       {"nosuch", "20", "p.dll"},
       "the validator started a check it does not know"},
      {"no plug-in", {"first", "20"}, "the validator started a check it does not know"},
      {"nothing", {}, "the validator started a check it does not know"},
      {"cycles that are no number", {"first", "many", "p.dll"}, "--cycles takes a whole number"},
      {"an option without its value", {"first", "20", "p.dll", "--events"}, "--events needs a value"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      vex::validate::ReadCheckCommandLine(row.words, kTable);
      ADD_FAILURE() << "read as a check to run";
    } catch (const vex::UsageError& error) {
      EXPECT_NE(std::string(error.what()).find(row.says), std::string::npos) << error.what();
    }
  }
}

TEST(CheckProtocol, TheValidatorReadsTheVerdictTheProcessWrote) {
  struct Row {
    const char* name;
    Outcome outcome;
  };
  const Row rows[] = {
      {"a pass", {Outcome::kPass, ""}},
      {"a pass with what was measured", {Outcome::kPass, "2 cycles of 31 ms: +0.0 handles a cycle"}},
      {"a failure", {Outcome::kFail, "ReportName removed 12 argument bytes; the interface says 8"}},
      {"a failure whose text has a colon", {Outcome::kFail, "HandleEvent let out: an access violation"}},
      {"a skip", {Outcome::kSkip, "no display: Windows cannot show a window here"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string log = "check first: the first check\r\n" + vex::validate::CallLine("ReportId(result)") +
                            "\r\n" + vex::validate::VerdictLine(row.outcome);
    const vex::validate::CheckLogRead read = vex::validate::ReadCheckLog(log);
    ASSERT_TRUE(read.verdict);
    EXPECT_EQ(read.verdict->verdict, row.outcome.verdict);
    EXPECT_EQ(read.verdict->text, row.outcome.text);
    EXPECT_FALSE(read.at_exit);
    EXPECT_EQ(read.last_call, "ReportId(result)");
  }
}

// A check that ends its process with the plug-in loaded writes its pass first; a
// fault in DllMain at the exit writes a failure after it, which is the verdict.
TEST(CheckProtocol, TheLastVerdictCountsAndTheExitLineIsSeen) {
  const std::string log = vex::validate::VerdictLine({Outcome::kPass, "it ended"}) +
                          vex::validate::ExitLine() + "\r\n" +
                          vex::validate::VerdictLine({Outcome::kFail, "DllMain let out a fault"});
  const vex::validate::CheckLogRead read = vex::validate::ReadCheckLog(log);
  ASSERT_TRUE(read.verdict);
  EXPECT_EQ(read.verdict->verdict, Outcome::kFail);
  EXPECT_EQ(read.verdict->text, "DllMain let out a fault");
  EXPECT_TRUE(read.at_exit);
}

// A process that died inside a call leaves no verdict: the validator names the call.
TEST(CheckProtocol, ALogWithoutAVerdictNamesTheLastCall) {
  const std::string log = vex::validate::CallLine("ReportId(result)") + "\n  removed 8 bytes\n" +
                          vex::validate::CallLine("HandleEvent(result, self)") + "\n";
  const vex::validate::CheckLogRead read = vex::validate::ReadCheckLog(log);
  EXPECT_FALSE(read.verdict);
  EXPECT_FALSE(read.at_exit);
  EXPECT_EQ(read.last_call, "HandleEvent(result, self)");
}

// However a check ends, its verdict counts every finding of the log but the one it
// names: a failure that stopped the check and a crash name none of them.
TEST(CheckProtocol, TheVerdictCountsEveryOtherFindingOfTheLog) {
  struct Row {
    const char* name;
    std::vector<std::string> findings;
    std::string failure;
    std::string told;
  };
  const Row rows[] = {
      {"the one finding named", {"a leak"}, "a leak", "a leak"},
      {"the worst of three named",
       {"a leak", "a crash", "a count"},
       "a crash",
       "a crash (and 2 more findings in the log)"},
      {"one more", {"a leak", "a count"}, "a leak", "a leak (and 1 more finding in the log)"},
      {"a failure that stopped the check",
       {"a leak", "a count"},
       "HandleEvent let out a fault",
       "HandleEvent let out a fault (and 2 more findings in the log)"},
      {"the same finding twice, one named",
       {"a leak", "a leak"},
       "a leak",
       "a leak (and 1 more finding in the log)"},
      {"no finding", {}, "no verdict within 30 s: it hangs", "no verdict within 30 s: it hangs"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string log = "check first: the first check\r\n";
    for (const std::string& finding : row.findings) log += vex::validate::kFindingPrefix + finding + "\r\n";
    log += vex::validate::VerdictLine({Outcome::kFail, row.failure});
    const vex::validate::CheckLogRead read = vex::validate::ReadCheckLog(log);
    EXPECT_EQ(read.findings, row.findings);
    EXPECT_EQ(vex::validate::WithTheOtherFindings(row.failure, read.findings), row.told);
  }
}

// A fault may end the process after its verdict (a thread of the plug-in's, a check
// that goes on after writing it), and some end it with no handler run: the status
// says so, and a pass or a skip before it does not stand.
TEST(CheckProtocol, TheProcessEndOverrulesAVerdictAFaultCameAfter) {
  using vex::validate::CheckEnd;
  const std::string call = vex::validate::CallLine("HandleEvent(result, self)") + "\r\n";
  const std::string passed = vex::validate::VerdictLine({Outcome::kPass, "all well"});
  const std::string skipped = vex::validate::VerdictLine({Outcome::kSkip, "no display"});
  const std::string failed = vex::validate::VerdictLine({Outcome::kFail, "HandleEvent let out a fault"});
  const std::string at_exit = passed + vex::validate::ExitLine() + "\r\n";
  struct Row {
    const char* name;
    std::string log;
    CheckEnd end;
    Outcome::Verdict verdict;
    const char* says;
  };
  const Row rows[] = {
      {"a pass, then a stack buffer overrun",
       call + passed,
       {false, 0xC0000409, 30},
       Outcome::kFail,
       "after its verdict (PASS), the check's process ended with exit code 0xC0000409 "
       "(STATUS_STACK_BUFFER_OVERRUN: "},
      {"a skip, then a stack used up",
       skipped,
       {false, 0xC00000FD, 30},
       Outcome::kFail,
       "exit code 0xC00000FD (STATUS_STACK_OVERFLOW: "},
      {"a __fastfail in a call, before any verdict",
       call,
       {false, 0xC0000409, 30},
       Outcome::kFail,
       "ended with exit code 0xC0000409 (STATUS_STACK_BUFFER_OVERRUN: the process ended itself at once"},
      {"a failure, then an access violation nothing took",
       call + failed,
       {false, 0xC0000005, 30},
       Outcome::kFail,
       "HandleEvent let out a fault"},
      {"a pass and the check's own end", passed, {false, 0, 30}, Outcome::kPass, "all well"},
      {"a pass and an end of the validator's own status", passed, {false, 4, 30}, Outcome::kPass, "all well"},
      {"a fast fail in DllMain at the exit",
       at_exit,
       {false, 0xC0000409, 30},
       Outcome::kFail,
       "exit code 0xC0000409 (STATUS_STACK_BUFFER_OVERRUN: the process ended itself at once, as a stack "
       "cookie "
       "check (/GS) that found a buffer on the stack overrun does, or any __fastfail; no exception handler "
       "ran) in DllMain at the process's exit"},
      {"no end within the time",
       call,
       {true, 4, 30},
       Outcome::kFail,
       "no verdict within 30 s: it hangs in HandleEvent, and the host's thread that made the call hangs with "
       "it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Outcome outcome = vex::validate::JudgeCheckEnd(row.log, row.end);
    EXPECT_EQ(outcome.verdict, row.verdict);
    EXPECT_NE(outcome.text.find(row.says), std::string::npos) << outcome.text;
  }
}

}  // namespace
}  // namespace vextest
