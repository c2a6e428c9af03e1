// Saving "Vexlorin.ini" through the dialog's OK: the bytes written, the settings
// stored, and what a failure leaves behind. Failures of the module's file calls are
// injected one at a time through its import table.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "attached_plugin.h"
#include "dialog_driver.h"
#include "file_faults.h"
#include "temp_dir.h"

namespace vextest {
namespace {

constexpr wchar_t kSettingsFile[] = L"Vexlorin.ini";
constexpr char kOldContent[] = "7\r\n3\r\n4\r\n";

// Opens the dialog, puts every slider at 1 and presses OK. Returns the text of the
// error box that OK brought up (then dismissed, and the dialog cancelled), or
// nothing when the dialog ended by itself.
std::optional<std::wstring> SaveOnes(AttachedPlugin& p) {
  std::optional<std::wstring> error;
  Configure(p.plugin, [&](const Dialog& d) {
    for (Form1Control slider : {Form1Control::TrackBar1, Form1Control::TrackBar2, Form1Control::TrackBar3}) {
      d.Press(slider, VK_HOME);
      EXPECT_TRUE(Eventually([&] { return d.Position(slider) == 1; }));
    }
    d.Click(Form1Control::Button1);
    HWND box = nullptr;
    ASSERT_TRUE(Eventually([&] { return !IsWindow(d.window()) || (box = d.ShownErrorBox()) != nullptr; }));
    if (!box) return;  // saved: the dialog ended
    error = WindowText(GetDlgItem(box, 0xFFFF));
    PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    EXPECT_TRUE(Eventually([&] { return !IsWindow(box); }));
    d.Click(Form1Control::Button2);
    EXPECT_TRUE(d.Ended());
  });
  return error;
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
  EXPECT_EQ(FileContent(kSettingsFile), "1\r\n1\r\n1\r\n");
  EXPECT_EQ(ProbeSettings(p, 1, 1, 1), "");
}

TEST_F(SaveSettings, WritesIntoTheCurrentDirectoryOfTheMomentOfTheSave) {
  TempDirectory elsewhere;  // the host moved on after the attach
  EXPECT_EQ(SaveOnes(p), std::nullopt);
  EXPECT_EQ(FileContent(kSettingsFile), "1\r\n1\r\n1\r\n");
  EXPECT_EQ(FileContent(directory.path() + L"\\Vexlorin.ini"), kOldContent) << "the old file stays";
}

TEST_F(SaveSettings, ADirectoryOfThatNameRefusesTheSaveAndNothingChanges) {
  DeleteFileW(kSettingsFile);
  CreateDirectoryW(kSettingsFile, nullptr);
  EXPECT_EQ(SaveOnes(p), L"File access denied.");
  EXPECT_EQ(ProbeSettings(p, 7, 3, 4), "");
}

struct FaultCase {
  const char* name;
  FileFault fault;
  const wchar_t* message;                // as the error box shows it
  int start_for_time, speed_min, delay;  // in force afterwards
};

// Each value is stored before its line is written, so a failure part-way keeps the
// values stored before it; the file always keeps its old content.
const FaultCase kFaultCases[] = {
    {"open refused", {FileCall::CreateFileW, 1, ERROR_ACCESS_DENIED}, L"File access denied.", 7, 3, 4},
    {"open while another program writes",
     {FileCall::CreateFileW, 1, ERROR_SHARING_VIOLATION},
     L"I/O error 32.",
     7,
     3,
     4},
    {"reading the old content", {FileCall::ReadFile, 1, 1117}, L"I/O error 1117.", 7, 3, 4},
    {"the first line's write", {FileCall::WriteFile, 1, ERROR_DISK_FULL}, L"I/O error 112.", 1, 3, 4},
    {"the second line's write", {FileCall::WriteFile, 2, ERROR_DISK_FULL}, L"I/O error 112.", 1, 1, 4},
    {"the third line's write", {FileCall::WriteFile, 3, ERROR_DISK_FULL}, L"I/O error 112.", 1, 1, 1},
    {"cutting the file's end", {FileCall::SetEndOfFile, 1, ERROR_DISK_FULL}, L"I/O error 112.", 1, 1, 1},
    {"the flush", {FileCall::FlushFileBuffers, 1, ERROR_DISK_FULL}, L"I/O error 112.", 1, 1, 1},
    {"the close", {FileCall::CloseHandle, 1, ERROR_DISK_FULL}, L"I/O error 112.", 1, 1, 1},
};

TEST(SaveSettingsFaults, KeepTheOldFileAndTheValuesStoredBeforeTheFailure) {
  for (const FaultCase& c : kFaultCases) {
    SCOPED_TRACE(c.name);
    TempDirectory directory;
    WriteWholeFile(kSettingsFile, kOldContent);
    AttachedPlugin p;
    p.Attach();
    {
      FileFaults faults(p.module.handle(), c.fault);
      EXPECT_EQ(SaveOnes(p).value_or(L"<saved>"), c.message);
      EXPECT_TRUE(faults.injected());
      EXPECT_EQ(faults.files_left_open(), 0);
    }
    EXPECT_EQ(FileContent(kSettingsFile), kOldContent);
    EXPECT_EQ(ProbeSettings(p, c.start_for_time, c.speed_min, c.delay), "");
    EXPECT_TRUE(p.failures.Take().empty()) << "the box was the failure's only report";
    p.Detach();
  }
}

TEST(SaveSettingsFaults, AFailedSaveOfANewFileLeavesNoFile) {
  TempDirectory directory;
  AttachedPlugin p;
  p.Attach();
  {
    FileFaults faults(p.module.handle(), {FileCall::WriteFile, 2, ERROR_DISK_FULL});
    EXPECT_EQ(SaveOnes(p).value_or(L"<saved>"), L"I/O error 112.");
    EXPECT_EQ(faults.files_left_open(), 0);
  }
  EXPECT_FALSE(FileExists(kSettingsFile));
}

}  // namespace
}  // namespace vextest
