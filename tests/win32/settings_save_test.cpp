// Saving "Vexlorin.ini" through the dialog's OK: the bytes written, the settings
// stored, the sharing rule, and what a failure leaves behind. The module's file calls
// are failed through its import table, one call at a time or every call from one on.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "attached_plugin.h"
#include "dialog_driver.h"
#include "fault_injector.h"
#include "harness/process_resources.h"
#include "temp_dir.h"

namespace vextest {
namespace {

using vex::OpenHandleCount;

constexpr wchar_t kSettingsFile[] = L"Vexlorin.ini";
constexpr char kOldContent[] = "7\r\n3\r\n4\r\n";
constexpr char kOnes[] = "1\r\n1\r\n1\r\n";
const std::vector<std::wstring> kOnlyTheSettingsFile{kSettingsFile};

std::optional<std::wstring> SaveOnes(AttachedPlugin& p) {
  return SaveSlidersAt(p.plugin, VK_HOME);
}

class SaveSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteWholeFile(kSettingsFile, kOldContent);
    p.Attach();
  }
  TempDirectory directory;
  AttachedPlugin p;
};

TEST_F(SaveSettings, WritesExactlyThreeLinesAndStoresTheValues) {
  EXPECT_EQ(SaveOnes(p), std::nullopt);
  EXPECT_EQ(FileContent(kSettingsFile), kOnes);
  EXPECT_EQ(EntriesOf(directory.path()), kOnlyTheSettingsFile) << "nothing else is left beside it";
  EXPECT_EQ(ProbeSettings(p, 1, 1, 1), "");
}

TEST_F(SaveSettings, WritesIntoTheCurrentDirectoryOfTheMomentOfTheSave) {
  TempDirectory elsewhere;  // the host moved on after the attach
  EXPECT_EQ(SaveOnes(p), std::nullopt);
  EXPECT_EQ(FileContent(kSettingsFile), kOnes);
  EXPECT_EQ(FileContent(directory.path() + L"\\Vexlorin.ini"), kOldContent) << "the old file stays";
}

TEST_F(SaveSettings, ADirectoryOfThatNameRefusesTheSaveAndNothingChanges) {
  DeleteFileW(kSettingsFile);
  CreateDirectoryW(kSettingsFile, nullptr);
  EXPECT_EQ(SaveOnes(p), L"File access denied.");
  EXPECT_EQ(ProbeSettings(p, 7, 3, 4), "");
}

// Windows refuses to open it for writing; Wine, as root, opens it, and then its
// ReplaceFileW refuses to replace it. Either way the old file stays.
TEST_F(SaveSettings, AReadOnlyFileRefusesTheSave) {
  SetFileAttributesW(kSettingsFile, FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(SaveOnes(p), L"File access denied.");
  EXPECT_EQ(FileContent(kSettingsFile), kOldContent);
  EXPECT_EQ(EntriesOf(directory.path()), kOnlyTheSettingsFile);
}

TEST_F(SaveSettings, ALeftoverOfASaveThatDiedIsRemovedByTheNextSave) {
  WriteWholeFile(L"Vexlorin.ini.tmp", "100\r\n100\r\n10");
  EXPECT_EQ(SaveOnes(p), std::nullopt);
  EXPECT_EQ(FileContent(kSettingsFile), kOnes);
  EXPECT_EQ(EntriesOf(directory.path()), kOnlyTheSettingsFile);
}

struct OtherOpener {
  const char* name;
  DWORD access, share;
  std::optional<std::wstring> message;  // of the save while the other holds the file
};

// While the module holds the file, others may read it but not write it, so a save
// fails while anybody holds the file in a way that keeps the module from writing.
const OtherOpener kOtherOpeners[] = {
    {"a writer", GENERIC_WRITE, FILE_SHARE_READ, L"I/O error 32."},
    {"a writer that shares everything", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
     L"I/O error 32."},
    {"a reader that lets nobody write", GENERIC_READ, FILE_SHARE_READ, L"I/O error 32."},
    {"a reader that shares everything", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
     std::nullopt},
};

TEST(SaveSettingsBesideAnotherProgram, FailsWithTheSharingViolationWhileTheOtherKeepsTheModuleFromWriting) {
  for (const OtherOpener& other : kOtherOpeners) {
    SCOPED_TRACE(other.name);
    TempDirectory directory;
    WriteWholeFile(kSettingsFile, kOldContent);
    AttachedPlugin p;
    p.Attach();
    vex::unique_hfile held(CreateFileW(kSettingsFile, other.access, other.share, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    EXPECT_EQ(SaveOnes(p), other.message);
    EXPECT_EQ(FileContent(kSettingsFile), other.message ? kOldContent : kOnes);
    EXPECT_EQ(ProbeSettings(p, other.message ? 7 : 1, other.message ? 3 : 1, other.message ? 4 : 1), "");
    held.reset();
    EXPECT_EQ(EntriesOf(directory.path()), kOnlyTheSettingsFile) << "once the other has let go";
    EXPECT_EQ(SaveOnes(p), std::nullopt) << "once the other has let go";
    EXPECT_EQ(FileContent(kSettingsFile), kOnes);
  }
}

// What another program finds while the save writes its lines: the old file, which it
// may read but not write.
struct WhileSaving {
  bool looked = false;
  std::string read;
  DWORD write_error = 0;
};
WhileSaving g_while_saving;

BOOL WINAPI LookAtTheOldFileAndWrite(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written,
                                     LPOVERLAPPED overlapped) {
  if (!g_while_saving.looked) {
    g_while_saving.looked = true;
    g_while_saving.read = FileContent(kSettingsFile);
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    vex::unique_hfile writer(
        CreateFileW(kSettingsFile, GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    g_while_saving.write_error = writer ? 0 : GetLastError();
  }
  return WriteFile(file, buffer, size, written, overlapped);
}

TEST_F(SaveSettings, WhileItWritesOthersMayReadTheOldFileButNotWriteIt) {
  g_while_saving = {};
  {
    vex::ImportPatch write(p.library.module(), "WriteFile",
                           reinterpret_cast<const void*>(&LookAtTheOldFileAndWrite));
    EXPECT_EQ(SaveOnes(p), std::nullopt);
  }
  ASSERT_TRUE(g_while_saving.looked);
  EXPECT_EQ(g_while_saving.read, kOldContent);
  EXPECT_EQ(g_while_saving.write_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(FileContent(kSettingsFile), kOnes);
}

struct FaultCase {
  const char* name;
  Call call;
  int occurrence;  // of that function in the save
  DWORD error;
  const wchar_t* message;                // as the error box shows it
  int start_for_time, speed_min, delay;  // in force afterwards
};

// Each value is stored before its line is written, so a failure part-way keeps the
// values stored before it; the file always keeps its old content.
const FaultCase kFaultCases[] = {
    {"holding the old file refused", Call::CreateFileW, 1, ERROR_ACCESS_DENIED, L"File access denied.", 7, 3,
     4},
    {"holding the old file while another program writes", Call::CreateFileW, 1, ERROR_SHARING_VIOLATION,
     L"I/O error 32.", 7, 3, 4},
    {"making the new file", Call::CreateFileW, 2, ERROR_DISK_FULL, L"I/O error 112.", 7, 3, 4},
    {"the first line's write", Call::WriteFile, 1, ERROR_DISK_FULL, L"I/O error 112.", 1, 3, 4},
    {"the second line's write", Call::WriteFile, 2, ERROR_DISK_FULL, L"I/O error 112.", 1, 1, 4},
    {"the third line's write", Call::WriteFile, 3, ERROR_DISK_FULL, L"I/O error 112.", 1, 1, 1},
    {"the flush", Call::FlushFileBuffers, 1, ERROR_DISK_FULL, L"I/O error 112.", 1, 1, 1},
    {"closing the new file", Call::CloseHandle, 1, ERROR_DISK_FULL, L"I/O error 112.", 1, 1, 1},
    {"the replace", Call::ReplaceFileW, 1, ERROR_ACCESS_DENIED, L"File access denied.", 1, 1, 1},
};

TEST(SaveSettingsFaults, KeepTheOldFileAndTheValuesStoredBeforeTheFailure) {
  for (const FaultCase& c : kFaultCases) {
    SCOPED_TRACE(c.name);
    TempDirectory directory;
    WriteWholeFile(kSettingsFile, kOldContent);
    AttachedPlugin p;
    p.Attach();
    {
      FaultInjector faults(p.library.module(), {{c.call}, c.occurrence, Fault::FailOnce, c.error});
      EXPECT_EQ(SaveOnes(p).value_or(L"<saved>"), c.message);
      EXPECT_TRUE(faults.injected());
      EXPECT_EQ(faults.files_left_open(), 0);
    }
    EXPECT_EQ(FileContent(kSettingsFile), kOldContent);
    EXPECT_EQ(EntriesOf(directory.path()), kOnlyTheSettingsFile) << "the new file is removed again";
    EXPECT_EQ(ProbeSettings(p, c.start_for_time, c.speed_min, c.delay), "");
    EXPECT_TRUE(p.failures.Take().empty()) << "the box was the failure's only report";
    p.Detach();
  }
}

TEST(SaveSettingsFaults, AFailedSaveOfANewFileLeavesNoFile) {
  for (const Call call : {Call::WriteFile, Call::MoveFileExW}) {
    SCOPED_TRACE(NameOf(call));
    TempDirectory directory;
    AttachedPlugin p;
    p.Attach();
    {
      FaultInjector faults(p.library.module(), {{call}, 1, Fault::FailOnce, ERROR_DISK_FULL});
      EXPECT_EQ(SaveOnes(p).value_or(L"<saved>"), L"I/O error 112.");
      EXPECT_EQ(faults.files_left_open(), 0);
    }
    EXPECT_EQ(EntriesOf(directory.path()), std::vector<std::wstring>{});
  }
}

// Windows' own ReplaceFileW, failing with this code, has already removed the file it
// was to replace (Wine's never does). This one does the same.
BOOL WINAPI ReplaceThatRemovesTheOldFileAndFails(LPCWSTR replaced, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
  DeleteFileW(replaced);
  SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
  return FALSE;
}

TEST_F(SaveSettings, AReplaceThatRemovedTheOldFileAndFailedStillEndsWithTheNewFileInPlace) {
  vex::ImportPatch replace(p.library.module(), "ReplaceFileW",
                           reinterpret_cast<const void*>(&ReplaceThatRemovesTheOldFileAndFails));
  EXPECT_EQ(SaveOnes(p), std::nullopt);
  EXPECT_EQ(FileContent(kSettingsFile), kOnes);
  EXPECT_EQ(EntriesOf(directory.path()), kOnlyTheSettingsFile);
}

// The file calls of a save that succeeds, in order.
std::vector<Call> CallsOfASave(bool old_file) {
  TempDirectory directory;
  if (old_file) WriteWholeFile(kSettingsFile, kOldContent);
  AttachedPlugin p;
  p.Attach();
  FaultInjector counter(p.library.module(), {kFileCalls, 0, Fault::None, 0});
  EXPECT_EQ(SaveOnes(p), std::nullopt);
  return counter.made();
}

struct Persistent {
  DWORD error;
  const wchar_t* message;
};

// A disconnected share or a device that refuses: from some call on, every call fails
// the same way, the calls that would clean up after the failure too.
const Persistent kPersistentErrors[] = {
    {ERROR_DISK_FULL, L"I/O error 112."},
    {ERROR_ACCESS_DENIED, L"File access denied."},
};

// As a user would against a disk that keeps failing: OK is pressed again and again,
// the dialog open, each time with every call failing from a later call on; at last the
// calls work and OK saves.
TEST(SaveSettingsFaults, EveryCallFailingFromAnyCallOnKeepsTheOldFileAndLeavesNoHandleOpen) {
  constexpr char kHundreds[] = "100\r\n100\r\n100\r\n";
  for (const bool old_file : {true, false}) {
    const std::vector<Call> calls = CallsOfASave(old_file);
    SCOPED_TRACE(std::string(old_file ? "an old file" : "no file before") + "; the save calls " +
                 Describe(calls));
    for (const Persistent& persistent : kPersistentErrors) {
      SCOPED_TRACE("failing with " + std::to_string(persistent.error));
      TempDirectory directory;
      if (old_file) WriteWholeFile(kSettingsFile, kOldContent);
      AttachedPlugin p;
      p.Attach();
      Configure(p.plugin, [&](const Dialog& d) {
        for (Form1Control slider :
             {Form1Control::TrackBar1, Form1Control::TrackBar2, Form1Control::TrackBar3}) {
          d.Press(slider, VK_END);
          EXPECT_TRUE(Eventually([&] { return d.Position(slider) == 100; }));
        }
        std::size_t handles_after_the_first = 0;
        for (int at = 1; at <= static_cast<int>(calls.size()); ++at) {
          SCOPED_TRACE("from call " + std::to_string(at) + " on");
          FaultInjector faults(p.library.module(), {kFileCalls, at, Fault::FailFromThenOn, persistent.error});
          EXPECT_EQ(PressOk(d).value_or(L"<saved>"), persistent.message);
          EXPECT_EQ(faults.files_left_open(), 0);
          EXPECT_EQ(FileContent(kSettingsFile), old_file ? kOldContent : "<no file>");
          // The first error box of a dialog leaves a handle of Wine's behind for the rest of the dialog.
          if (at == 1) handles_after_the_first = OpenHandleCount();
        }
        EXPECT_EQ(OpenHandleCount(), handles_after_the_first)
            << "handles of the process, after all the failed saves";
        EXPECT_EQ(PressOk(d), std::nullopt) << "OK, once the calls work";
      });
      EXPECT_EQ(FileContent(kSettingsFile), kHundreds);
      EXPECT_EQ(EntriesOf(directory.path()), kOnlyTheSettingsFile) << "what the failed saves left is gone";
    }
  }
}

}  // namespace
}  // namespace vextest
