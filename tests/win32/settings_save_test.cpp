// Saving "Vexlorin.ini" through the dialog's OK: the bytes written, the settings
// stored, the sharing rule, and what a failure leaves behind. The module's file calls
// are failed through its import table, one call at a time or every call from one on.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "as_on_windows.h"
#include "attached_plugin.h"
#include "dialog_driver.h"
#include "fault_injector.h"
#include "harness/process_resources.h"
#include "read_only_file.h"
#include "temp_dir.h"

namespace vextest {
namespace {

using vex::OpenHandleCount;

constexpr wchar_t kSettingsFile[] = L"Vexlorin.ini";
constexpr char kOldContent[] = "7\r\n3\r\n4\r\n";
constexpr char kOnes[] = "1\r\n1\r\n1\r\n";
constexpr char kHundreds[] = "100\r\n100\r\n100\r\n";
constexpr wchar_t kNewFile[] = L"Vexlorin.ini.tmp";  // what a save writes before it puts it in place
const std::vector<std::wstring> kOnlyTheSettingsFile{kSettingsFile};

std::optional<std::wstring> SaveOnes(AttachedPlugin& p) {
  return SaveSlidersAt(p.plugin, VK_HOME);
}

// What a save that died left, with these attributes.
void LeaveANewFile(DWORD attributes) {
  WriteWholeFile(kNewFile, "100\r\n100\r\n10");
  SetFileAttributesW(kNewFile, attributes);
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

TEST_F(SaveSettings, AReadOnlyFileRefusesTheSave) {
  SetFileAttributesW(kSettingsFile, FILE_ATTRIBUTE_READONLY);
  ReadOnlySettingsFile read_only(p.library.module());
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
// fails while anybody holds the file in a way that keeps the module from writing, and
// only then: a reader that keeps the file from being deleted, as the C runtime's
// fopen does, has the save write in place.
const OtherOpener kOtherOpeners[] = {
    {"a writer", GENERIC_WRITE, FILE_SHARE_READ, L"I/O error 32."},
    {"a writer that shares everything", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
     L"I/O error 32."},
    {"a reader that lets nobody write", GENERIC_READ, FILE_SHARE_READ, L"I/O error 32."},
    {"a reader that shares reading and writing, not deleting", GENERIC_READ,
     FILE_SHARE_READ | FILE_SHARE_WRITE, std::nullopt},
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
  const wchar_t* message;                // as the error box shows it; nothing: saved
  int start_for_time, speed_min, delay;  // in force afterwards
  bool as_on_windows = false;            // the save takes Windows' way, through ReplaceFileW
};

constexpr DWORD kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED, not in mingw's headers

// Each value is stored before its line is written, so a failure part-way keeps the
// values stored before it, and the old file. A failing call that only closes the way
// beside the file (the question whether it can be replaced, making or filling the new
// file where there is no room for it, the replace itself) has the save write in place
// instead, and succeed.
const FaultCase kFaultCases[] = {
    {"the file cannot be replaced, as while a reader lets nobody delete it", Call::CreateFileW, 1,
     ERROR_SHARING_VIOLATION, nullptr, 1, 1, 1},
    {"holding the old file refused", Call::CreateFileW, 2, ERROR_ACCESS_DENIED, L"File access denied.", 7, 3,
     4},
    {"holding the old file, refused once by another host's brief hold, is tried again", Call::CreateFileW, 2,
     ERROR_SHARING_VIOLATION, nullptr, 1, 1, 1},
    {"making the new file refused, as by a folder that takes no new files", Call::CreateFileW, 3,
     ERROR_ACCESS_DENIED, nullptr, 1, 1, 1},
    {"making the new file on a full disk", Call::CreateFileW, 3, ERROR_DISK_FULL, nullptr, 1, 1, 1},
    {"the first line's write on a full disk", Call::WriteFile, 1, ERROR_DISK_FULL, nullptr, 1, 1, 1},
    {"the third line's write over the disk quota", Call::WriteFile, 3, kDiskQuotaExceeded, nullptr, 1, 1, 1},
    {"the flush on a full disk", Call::FlushFileBuffers, 1, ERROR_DISK_FULL, nullptr, 1, 1, 1},
    {"closing the new file on a full disk", Call::CloseHandle, 2, ERROR_HANDLE_DISK_FULL, nullptr, 1, 1, 1},
    {"the first line's write on a failing device", Call::WriteFile, 1, ERROR_IO_DEVICE, L"I/O error 1117.", 1,
     3, 4},
    {"the second line's write on a failing device", Call::WriteFile, 2, ERROR_IO_DEVICE, L"I/O error 1117.",
     1, 1, 4},
    {"the third line's write on a failing device", Call::WriteFile, 3, ERROR_IO_DEVICE, L"I/O error 1117.", 1,
     1, 1},
    {"the flush on a failing device", Call::FlushFileBuffers, 1, ERROR_IO_DEVICE, L"I/O error 1117.", 1, 1,
     1},
    {"closing the new file on a failing device", Call::CloseHandle, 2, ERROR_IO_DEVICE, L"I/O error 1117.", 1,
     1, 1},
    {"the rename refused, as when a reader without delete sharing came meanwhile", Call::MoveFileExW, 1,
     ERROR_SHARING_VIOLATION, nullptr, 1, 1, 1},
    {"the rename refused, as where the folder's security forbids it", Call::MoveFileExW, 1,
     ERROR_ACCESS_DENIED, nullptr, 1, 1, 1},
    {"the attributes cannot be put back after the rename", Call::SetFileAttributesW, 1, ERROR_ACCESS_DENIED,
     nullptr, 1, 1, 1},
    {"the replace refused, as when a reader without delete sharing came meanwhile", Call::ReplaceFileW, 1,
     ERROR_SHARING_VIOLATION, nullptr, 1, 1, 1, true},
    {"the replace refused, as where the file's security cannot be carried over", Call::ReplaceFileW, 1,
     ERROR_ACCESS_DENIED, nullptr, 1, 1, 1, true},
    {"the attributes cannot be put back after the replace", Call::SetFileAttributesW, 1, ERROR_ACCESS_DENIED,
     nullptr, 1, 1, 1, true},
};

TEST(SaveSettingsFaults, KeepTheOldFileAndTheValuesStoredBeforeTheFailure) {
  for (const FaultCase& c : kFaultCases) {
    SCOPED_TRACE(std::string(c.name) + (c.as_on_windows ? ", on Windows" : ""));
    TempDirectory directory;
    WriteWholeFile(kSettingsFile, kOldContent);
    AttachedPlugin p;
    p.Attach();
    {
      std::optional<AsOnWindows> windows;
      if (c.as_on_windows) windows.emplace(p.library.module());
      FaultInjector faults(p.library.module(), {{c.call}, c.occurrence, Fault::FailOnce, c.error});
      EXPECT_EQ(SaveOnes(p).value_or(L"<saved>"), c.message ? c.message : L"<saved>");
      EXPECT_TRUE(faults.injected());
      EXPECT_EQ(faults.files_left_open(), 0);
    }
    EXPECT_EQ(FileContent(kSettingsFile), c.message ? kOldContent : kOnes);
    EXPECT_EQ(EntriesOf(directory.path()), kOnlyTheSettingsFile) << "the new file is removed again";
    EXPECT_EQ(ProbeSettings(p, c.start_for_time, c.speed_min, c.delay), "");
    EXPECT_TRUE(p.failures.Take().empty()) << "the box was the failure's only report";
    p.Detach();
  }
}

struct FirstSaveFault {
  Call call;
  DWORD error;
  const wchar_t* message;  // nothing: saved, in place
};

// Where there was no settings file, a failed save leaves none; a rename refused
// leaves the way in place open, as a plain save would take it.
const FirstSaveFault kFirstSaveFaults[] = {
    {Call::WriteFile, ERROR_IO_DEVICE, L"I/O error 1117."},
    {Call::MoveFileExW, ERROR_ACCESS_DENIED, nullptr},
};

TEST(SaveSettingsFaults, AFailedSaveOfANewFileLeavesNoFile) {
  for (const FirstSaveFault& c : kFirstSaveFaults) {
    SCOPED_TRACE(NameOf(c.call));
    TempDirectory directory;
    AttachedPlugin p;
    p.Attach();
    {
      FaultInjector faults(p.library.module(), {{c.call}, 1, Fault::FailOnce, c.error});
      EXPECT_EQ(SaveOnes(p).value_or(L"<saved>"), c.message ? c.message : L"<saved>");
      EXPECT_EQ(faults.files_left_open(), 0);
    }
    EXPECT_EQ(EntriesOf(directory.path()), c.message ? std::vector<std::wstring>{} : kOnlyTheSettingsFile);
    EXPECT_EQ(FileContent(kSettingsFile), c.message ? "<no file>" : kOnes);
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
  AsOnWindows windows(p.library.module());
  vex::ImportPatch replace(p.library.module(), "ReplaceFileW",
                           reinterpret_cast<const void*>(&ReplaceThatRemovesTheOldFileAndFails));
  EXPECT_EQ(SaveOnes(p), std::nullopt);
  EXPECT_EQ(FileContent(kSettingsFile), kOnes);
  EXPECT_EQ(EntriesOf(directory.path()), kOnlyTheSettingsFile);
}

// ... and where the new file then cannot be renamed either (the same lock on it), the
// new file is the settings' only copy: it stays, the next load reads it, and the next
// save puts it in place before it makes a new file of that name.
TEST_F(SaveSettings, ANewFileLeftAloneByAReplaceThatRemovedTheOldIsReadAndPutInPlaceLater) {
  {
    AsOnWindows windows(p.library.module());
    vex::ImportPatch replace(p.library.module(), "ReplaceFileW",
                             reinterpret_cast<const void*>(&ReplaceThatRemovesTheOldFileAndFails));
    FaultInjector faults(p.library.module(),
                         {{Call::MoveFileExW}, 1, Fault::FailOnce, ERROR_SHARING_VIOLATION});
    EXPECT_EQ(SaveOnes(p), L"I/O error 32.");
  }
  EXPECT_EQ(FileContent(kSettingsFile), "<no file>");
  EXPECT_EQ(FileContent(kNewFile), kOnes);
  p.Detach();
  p.Attach();
  EXPECT_TRUE(p.failures.Take().empty());
  EXPECT_EQ(ProbeSettings(p, 1, 1, 1), "") << "the next load reads the copy";
  EXPECT_EQ(SaveSlidersAt(p.plugin, VK_END), std::nullopt);
  EXPECT_EQ(FileContent(kSettingsFile), kHundreds);
  EXPECT_EQ(EntriesOf(directory.path()), kOnlyTheSettingsFile);
}

// A copy is a whole file as a save writes it; what a save that died while writing
// left is none, and the defaults apply where there is no settings file.
TEST(LoadSettingsWithoutAFile, ReadsOnlyAWholeCopyThatASaveLeft) {
  const std::pair<const char*, std::string> kCopies[] = {
      {"a whole copy", kOnes},
      {"a copy cut short", "1\r\n1\r\n1"},
      {"a copy with a line too few", "1\r\n1\r\n"},
      {"what a person wrote", " 1\r\n1\r\n1\r\n"},
  };
  for (const auto& [name, copy] : kCopies) {
    SCOPED_TRACE(name);
    TempDirectory directory;
    WriteWholeFile(kNewFile, copy);
    AttachedPlugin p;
    p.Attach();
    EXPECT_TRUE(p.failures.Take().empty());
    EXPECT_EQ(copy == kOnes ? ProbeSettings(p, 1, 1, 1) : ProbeSettings(p, 60, 5, 10), "");
    EXPECT_EQ(FileContent(kNewFile), copy) << "a load never writes";
  }
}

bool WroteInPlace(const std::vector<Call>& calls) {
  return std::find(calls.begin(), calls.end(), Call::SetEndOfFile) != calls.end();
}

// What finds a leftover of a save that died (complete, and older than the settings
// file beside it) and must remove it, so that it is never read once the settings file
// is gone.
struct LeftoverFinder {
  const char* name;
  std::function<void(AttachedPlugin&)> act;
};

// A reader that lets the module write but not delete has the save write in place.
void SaveInPlaceBesideAViewer(AttachedPlugin& p) {
  const vex::unique_hfile viewer(CreateFileW(kSettingsFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(viewer);
  FaultInjector counter(p.library.module(), {kFileCalls, 0, Fault::None, 0});
  EXPECT_EQ(SaveOnes(p), std::nullopt);
  EXPECT_TRUE(WroteInPlace(counter.made())) << Describe(counter.made());
}

const LeftoverFinder kLeftoverFinders[] = {
    {"a load", [](AttachedPlugin& p) { p.Attach(); }},
    {"a save in place", SaveInPlaceBesideAViewer},
    {"a save beside the file", [](AttachedPlugin& p) { EXPECT_EQ(SaveOnes(p), std::nullopt); }},
};

TEST(SaveSettingsLeftovers, BesideASettingsFileAreRemovedAndNeverReadOnceTheFileIsGone) {
  for (const LeftoverFinder& finder : kLeftoverFinders) {
    SCOPED_TRACE(finder.name);
    TempDirectory directory;
    WriteWholeFile(kSettingsFile, kOldContent);
    AttachedPlugin p;
    p.Attach();
    WriteWholeFile(kNewFile, kHundreds);  // a save killed before its replace
    finder.act(p);
    EXPECT_TRUE(p.failures.Take().empty());
    EXPECT_EQ(EntriesOf(directory.path()), kOnlyTheSettingsFile);
    p.Detach();
    ASSERT_TRUE(DeleteFileW(kSettingsFile));  // as a user resets the settings
    p.Attach();
    EXPECT_TRUE(p.failures.Take().empty());
    EXPECT_EQ(ProbeSettings(p, 60, 5, 10), "") << "the defaults, not the leftover's settings";
  }
}

// Another program opens the settings file, sharing reading and writing but not
// deleting, just before the module puts its new file in place, and closes it after.
using MoveFileExProc = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
using ReplaceFileProc = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID);
MoveFileExProc g_next_move = nullptr;
ReplaceFileProc g_next_replace = nullptr;

vex::unique_hfile AReaderArrives() {
  return vex::unique_hfile(CreateFileW(kSettingsFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}
BOOL WINAPI MoveWhileAReaderHoldsTheFile(LPCWSTR from, LPCWSTR to, DWORD flags) {
  const vex::unique_hfile reader = AReaderArrives();
  return g_next_move(from, to, flags);
}
BOOL WINAPI ReplaceWhileAReaderHoldsTheFile(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup,
                                            DWORD flags, LPVOID exclude, LPVOID reserved) {
  const vex::unique_hfile reader = AReaderArrives();
  return g_next_replace(replaced, replacement, backup, flags, exclude, reserved);
}

TEST_F(SaveSettings, RefusedReplacesLeaveNothingButTheSettingsFile) {
  std::vector<std::unique_ptr<vex::ImportPatch>> readers =
      vex::PatchImported(p.library.module(),
                         {{"MoveFileExW", reinterpret_cast<const void*>(&MoveWhileAReaderHoldsTheFile)},
                          {"ReplaceFileW", reinterpret_cast<const void*>(&ReplaceWhileAReaderHoldsTheFile)}});
  g_next_move = reinterpret_cast<MoveFileExProc>(&MoveFileExW);
  g_next_replace = reinterpret_cast<ReplaceFileProc>(&ReplaceFileW);
  for (int save = 0; save < 10; ++save) {
    SCOPED_TRACE("save " + std::to_string(save + 1));
    FaultInjector counter(p.library.module(), {kFileCalls, 0, Fault::None, 0});
    EXPECT_EQ(SaveSlidersAt(p.plugin, save % 2 ? VK_END : VK_HOME), std::nullopt);
    EXPECT_TRUE(WroteInPlace(counter.made()))
        << "refused, the save wrote in place: " << Describe(counter.made());
    EXPECT_EQ(FileContent(kSettingsFile), save % 2 ? kHundreds : kOnes);
  }
  EXPECT_EQ(EntriesOf(directory.path()), kOnlyTheSettingsFile);
}

struct Obstacle {
  const char* name;
  std::function<void()> lay;  // in the current directory, before the save
  bool refused_by_windows;    // the new file's name: as Windows refuses it, where Wine does not
  bool in_place;              // where the save then writes
};

// Where the new file cannot be made, the save writes in place; where it can, a
// leftover's attributes do not pass on to the settings file.
const Obstacle kObstacles[] = {
    {"a directory named like the new file", [] { CreateDirectoryW(kNewFile, nullptr); }, false, true},
    {"a folder that takes no new files", [] {}, true, true},
    {"a hidden leftover", [] { LeaveANewFile(FILE_ATTRIBUTE_HIDDEN); }, false, false},
    {"a read-only leftover", [] { LeaveANewFile(FILE_ATTRIBUTE_READONLY); }, false, false},
    {"a hidden leftover, refused as Windows refuses to overwrite it",
     [] { LeaveANewFile(FILE_ATTRIBUTE_HIDDEN); }, true, true},
    {"a read-only leftover, refused as Windows refuses to overwrite it",
     [] { LeaveANewFile(FILE_ATTRIBUTE_READONLY); }, true, true},
};

TEST(SaveSettingsWhereTheNewFileCannotBeMade, WritesInPlaceAndKeepsTheAttributes) {
  for (const Obstacle& obstacle : kObstacles) {
    for (const bool old_file : {true, false}) {
      SCOPED_TRACE(std::string(obstacle.name) + (old_file ? ", an old file" : ", no file before"));
      TempDirectory directory;
      if (old_file) WriteWholeFile(kSettingsFile, kOldContent);
      if (old_file) SetFileAttributesW(kSettingsFile, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM);
      obstacle.lay();
      AttachedPlugin p;
      p.Attach();
      std::optional<ReadOnlySettingsFile> refused;
      if (obstacle.refused_by_windows) refused.emplace(p.library.module(), L"Vexlorin.ini.tmp");
      FaultInjector counter(p.library.module(), {kFileCalls, 0, Fault::None, 0});
      EXPECT_EQ(SaveOnes(p), std::nullopt);
      EXPECT_EQ(WroteInPlace(counter.made()), obstacle.in_place) << Describe(counter.made());
      EXPECT_EQ(FileContent(kSettingsFile), kOnes);
      EXPECT_EQ(GetFileAttributesW(kSettingsFile), old_file
                                                       ? DWORD{FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM}
                                                       : DWORD{FILE_ATTRIBUTE_ARCHIVE});
      EXPECT_EQ(counter.files_left_open(), 0);
    }
  }
}

// Wine's ReplaceFileW gives the settings file the new file's attributes; Windows'
// keeps the old file's, and so must the save.
TEST(SaveSettingsAttributes, AreThoseOfTheOldFile) {
  for (const DWORD attributes :
       {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
        DWORD{FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED}}) {
    SCOPED_TRACE(attributes);
    TempDirectory directory;
    WriteWholeFile(kSettingsFile, kOldContent);
    ASSERT_TRUE(SetFileAttributesW(kSettingsFile, attributes));
    const DWORD before = GetFileAttributesW(kSettingsFile);
    AttachedPlugin p;
    p.Attach();
    EXPECT_EQ(SaveOnes(p), std::nullopt);
    EXPECT_EQ(FileContent(kSettingsFile), kOnes);
    EXPECT_EQ(GetFileAttributesW(kSettingsFile), before);
  }
}

// Without the \\?\ form a path must stay below MAX_PATH (260) characters: in a
// current directory of 243 to 246 characters "Vexlorin.ini" fits, "Vexlorin.ini.tmp"
// does not. Wine does not enforce the limit, so the rule itself is what is shown.
TEST(SaveSettingsInALongCurrentDirectory, WritesInPlaceWhereTheNewFileWouldNotFit) {
  for (const auto& [length, in_place] : {std::pair{242, false}, {243, true}, {246, true}}) {
    SCOPED_TRACE("a current directory of " + std::to_string(length) + " characters");
    TempDirectory root;
    const std::wstring folder = root.path() + L"\\" + std::wstring(length - root.path().size() - 1, L'd');
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    WriteWholeFile(kSettingsFile, kOldContent);
    {
      AttachedPlugin p;
      p.Attach();
      FaultInjector counter(p.library.module(), {kFileCalls, 0, Fault::None, 0});
      EXPECT_EQ(SaveOnes(p), std::nullopt);
      EXPECT_EQ(WroteInPlace(counter.made()), in_place) << Describe(counter.made());
      EXPECT_EQ(FileContent(kSettingsFile), kOnes);
      EXPECT_EQ(EntriesOf(folder), kOnlyTheSettingsFile);
    }
    DeleteFileW(kSettingsFile);
    SetCurrentDirectoryW(root.path().c_str());
    RemoveDirectoryW(folder.c_str());
  }
}

// What a save finds in its folder.
struct Folder {
  const char* name;
  bool old_file;
  bool new_name_taken;  // by a directory: the save writes in place

  void Lay() const {
    if (old_file) WriteWholeFile(kSettingsFile, kOldContent);
    if (new_name_taken) CreateDirectoryW(kNewFile, nullptr);
  }
  std::vector<std::wstring> EntriesAfterASave() const {
    if (new_name_taken) return {kSettingsFile, kNewFile};
    return kOnlyTheSettingsFile;
  }
};

// The file calls of a save that succeeds, in order.
std::vector<Call> CallsOfASave(const Folder& folder) {
  TempDirectory directory;
  folder.Lay();
  AttachedPlugin p;
  p.Attach();
  FaultInjector counter(p.library.module(), {kFileCalls, 0, Fault::None, 0});
  EXPECT_EQ(SaveOnes(p), std::nullopt);
  return counter.made();
}

const Folder kOldFileWrittenInPlace{"an old file, written in place", true, true};

struct InPlaceFault {
  const char* name;
  Call call;
  std::string content;  // afterwards
  bool saved;
};

// In place, the three lines go over the old ones in one write before the file is cut
// to their length, so whichever call fails, a load reads the old settings or the new.
const InPlaceFault kInPlaceFaults[] = {
    {"the write", Call::WriteFile, kHundreds, false},
    {"cutting the file to the lines' length", Call::SetEndOfFile, std::string(kOnes) + "\n100\r\n", false},
    {"the flush", Call::FlushFileBuffers, kOnes, false},
    {"the close", Call::CloseHandle, kOnes, false},
};

TEST(SaveSettingsInPlaceFaults, LeaveTheOldSettingsOrTheNewForTheNextLoad) {
  for (const InPlaceFault& c : kInPlaceFaults) {
    SCOPED_TRACE(c.name);
    TempDirectory directory;
    WriteWholeFile(kSettingsFile, kHundreds);
    CreateDirectoryW(kNewFile, nullptr);
    AttachedPlugin p;
    p.Attach();
    // The last call of its kind in a save that succeeds is the one in place.
    const std::vector<Call> calls = CallsOfASave(kOldFileWrittenInPlace);
    const int last = static_cast<int>(std::count(calls.begin(), calls.end(), c.call));
    {
      FaultInjector faults(p.library.module(), {{c.call}, last, Fault::FailOnce, ERROR_DISK_FULL});
      EXPECT_EQ(SaveOnes(p), L"I/O error 112.");
      EXPECT_TRUE(faults.injected());
      EXPECT_EQ(faults.files_left_open(), 0);
    }
    EXPECT_EQ(FileContent(kSettingsFile), c.content);
    p.Detach();
    p.Attach();
    EXPECT_TRUE(p.failures.Take().empty());
    EXPECT_EQ(c.content == kHundreds ? ProbeSettings(p, 100, 100, 100) : ProbeSettings(p, 1, 1, 1), "");
    RemoveDirectoryW(kNewFile);
  }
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
// A save in place of a file it made cannot remove it again while every call fails:
// that folder is not among these.
const Folder kFolders[] = {
    {"an old file", true, false},
    {"no file before", false, false},
    kOldFileWrittenInPlace,
};

TEST(SaveSettingsFaults, EveryCallFailingFromAnyCallOnKeepsTheOldFileAndLeavesNoHandleOpen) {
  for (const Folder& folder : kFolders) {
    const bool old_file = folder.old_file;
    const std::vector<Call> calls = CallsOfASave(folder);
    SCOPED_TRACE(std::string(folder.name) + "; the save calls " + Describe(calls));
    for (const Persistent& persistent : kPersistentErrors) {
      SCOPED_TRACE("failing with " + std::to_string(persistent.error));
      TempDirectory directory;
      folder.Lay();
      AttachedPlugin p;
      p.Attach();
      Configure(p.plugin, [&](const Dialog& d) {
        for (Form1Control slider :
             {Form1Control::TrackBar1, Form1Control::TrackBar2, Form1Control::TrackBar3}) {
          d.Press(slider, VK_END);
          EXPECT_TRUE(Eventually([&] { return d.Position(slider) == 100; }));
        }
        std::size_t handles_after_the_first = 0;
        for (int at = 1; at <= PlacingCall(calls); ++at) {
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
      EXPECT_EQ(EntriesOf(directory.path()), folder.EntriesAfterASave())
          << "what the failed saves left is gone";
    }
  }
}

}  // namespace
}  // namespace vextest
