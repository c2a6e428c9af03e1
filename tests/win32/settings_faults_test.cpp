// "Vexlorin.ini" while the module's file calls fail, one at a time, through its
// import table: the message that reaches the host, the settings left in memory, the
// file's content and the handles afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "attached_plugin.h"
#include "fault_injector.h"
#include "harness/process_resources.h"
#include "temp_dir.h"

namespace vextest {
namespace {

using vex::OpenHandleCount;

constexpr wchar_t kFile[] = L"Vexlorin.ini";

struct ErrorCase {
  DWORD code;
  const wchar_t* message;
};

// The codes a file call meets in practice, and one that the message table lacks.
const ErrorCase kErrors[] = {
    {ERROR_DISK_FULL, L"I/O error 112"},  // the table's "Disk full" is code 101, which no file call reports
    {ERROR_ACCESS_DENIED, L"File access denied"},
    {ERROR_SHARING_VIOLATION, L"I/O error 32"},  // another program holds the file for writing
    {ERROR_FILE_NOT_FOUND, L"File not found"},   // removed between the existence test and the open
    {ERROR_IO_DEVICE, L"I/O error 1117"},
};
const std::vector<DWORD> kEveryError{ERROR_DISK_FULL, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
                                     ERROR_FILE_NOT_FOUND, ERROR_IO_DEVICE};
// What a second try meets again.
const std::vector<DWORD> kLastingErrors{ERROR_DISK_FULL, ERROR_ACCESS_DENIED, ERROR_IO_DEVICE};

const ErrorCase& ErrorOf(DWORD code) {
  for (const ErrorCase& error : kErrors)
    if (error.code == code) return error;
  throw std::invalid_argument("no such error in kErrors");
}

// One call of one function fails.
FaultPlan OneFailing(Call call, int occurrence, DWORD error) {
  return {{call}, occurrence, Fault::FailOnce, error};
}

std::string Describe(Call call, int occurrence, DWORD error) {
  return std::string(NameOf(call)) + " call " + std::to_string(occurrence) + " fails with " +
         std::to_string(error);
}

// Runs `operation` with `fault` injected and checks what every fault case must show:
// the planned call failed, and no handle the module opened, nor any other, is left.
// Returns how many times the module opened a file.
int RunWithFault(HMODULE module, const FaultPlan& fault, const std::function<void()>& operation) {
  const std::size_t handles_before = OpenHandleCount();
  int opened = 0;
  {
    FaultInjector faults(module, fault);
    operation();
    EXPECT_TRUE(faults.injected()) << "the module never made that call";
    EXPECT_EQ(faults.files_left_open(), 0) << "a file handle was left open";
    opened = faults.files_opened();
  }
  EXPECT_EQ(OpenHandleCount(), handles_before) << "handles of the process";
  return opened;
}

struct Settings {
  int start_for_time, speed_min, delay;
};

// In force before the attach under test, from an earlier good load.
constexpr char kEarlierFile[] = "9\r\n2\r\n6\r\n";
constexpr Settings kEarlier{9, 2, 6};
// Without a final line end, the last line ends with a second read that finds the end.
constexpr char kThreeLines[] = "7\r\n3\r\n4";
// The module reads 4096 bytes at a time: this first line fills the first read.
const std::string kFirstLineFillsARead = std::string(4093, ' ') + "7\r\n3\r\n4";

struct LoadStep {
  const char* name;
  Call call;
  int occurrence;
  std::vector<DWORD> errors;
  std::string content;
  Settings expected;
  bool fails;  // the attach carries the I/O error to the host
};

// Loads kEarlier. A fresh module's first C++ exception makes the statically linked
// runtime create two semaphores that live as long as the module, so the module
// fails once here, before any handle count is taken.
void LoadEarlierSettings(AttachedPlugin& p) {
  WriteWholeFile(kFile, "none\r\n");
  p.Attach();
  EXPECT_EQ(p.failures.Take(), std::vector<std::wstring>{L"'none' is not a valid integer value"});
  WriteWholeFile(kFile, kEarlierFile);
  p.Attach();
  EXPECT_TRUE(p.failures.Take().empty());
  p.Detach();
}

const LoadStep kLoadSteps[] = {
    {"an existence test that fails once finds the file at the load's second look",
     Call::GetFileAttributesW,
     1,
     kEveryError,
     kThreeLines,
     {7, 3, 4},
     false},
    {"a failed open loads nothing", Call::CreateFileW, 1, kLastingErrors, kThreeLines, kEarlier, true},
    {"an open refused by another host's brief hold is tried again",
     Call::CreateFileW,
     1,
     {ERROR_SHARING_VIOLATION},
     kThreeLines,
     {7, 3, 4},
     false},
    {"a file renamed away before its open, as by another host's save, is looked for again",
     Call::CreateFileW,
     1,
     {ERROR_FILE_NOT_FOUND},
     kThreeLines,
     {7, 3, 4},
     false},
    {"a failed first read loads nothing", Call::ReadFile, 1, kEveryError, kThreeLines, kEarlier, true},
    {"a failed read at the end of the last line keeps the two lines before it",
     Call::ReadFile,
     2,
     kEveryError,
     kThreeLines,
     {7, 3, kEarlier.delay},
     true},
    {"a failed read after the first line keeps that line only",
     Call::ReadFile,
     2,
     kEveryError,
     kFirstLineFillsARead,
     {7, kEarlier.speed_min, kEarlier.delay},
     true},
    {"a failed close comes after all three are stored",
     Call::CloseHandle,
     1,
     kEveryError,
     kThreeLines,
     {7, 3, 4},
     true},
};

TEST(LoadSettingsUnderFaults, EachFailingCallGivesItsMessageAndLeavesTheSettingsTheRulesSay) {
  for (const LoadStep& step : kLoadSteps) {
    for (const DWORD code : step.errors) {
      const ErrorCase& error = ErrorOf(code);
      SCOPED_TRACE(std::string(step.name) + ": " + Describe(step.call, step.occurrence, error.code));
      TempDirectory directory;
      AttachedPlugin p;
      LoadEarlierSettings(p);
      WriteWholeFile(kFile, step.content);

      EXPECT_LE(RunWithFault(p.library.module(), OneFailing(step.call, step.occurrence, error.code),
                             [&] { p.Attach(); }),
                1)
          << "a load opens the file once";

      if (step.fails) {
        EXPECT_EQ(p.failures.Take(), std::vector<std::wstring>{error.message});
      } else {
        EXPECT_TRUE(p.failures.Take().empty());
      }
      EXPECT_EQ(FileContent(kFile), step.content) << "a load never writes";
      EXPECT_EQ(ProbeSettings(p, step.expected.start_for_time, step.expected.speed_min, step.expected.delay),
                "");
      p.Detach();
    }
  }
}

}  // namespace
}  // namespace vextest
