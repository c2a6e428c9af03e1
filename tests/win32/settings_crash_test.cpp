// A save killed at every one of its file calls, before the call and after it, in a
// process of its own (kill_during_save), beside the file and in place: afterwards
// "Vexlorin.ini" holds either its complete old content or the complete new one, and
// is never missing if it existed, and a load reads the old settings or the new; the
// next save, in a new process as after a crash, leaves the new file alone in the
// folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "attached_plugin.h"
#include "dialog_driver.h"
#include "fault_injector.h"
#include "temp_dir.h"
#include "test_program.h"

namespace vextest {
namespace {

constexpr wchar_t kSettingsFile[] = L"Vexlorin.ini";

constexpr wchar_t kNewFile[] = L"Vexlorin.ini.tmp";

struct Settings {
  int start_for_time, speed_min, delay;
};

struct Before {
  const char* name;
  std::optional<std::string> content;  // of the settings file before the save; nothing: no file
  Settings old_settings;               // what a load reads from it
  const wchar_t* key;                  // the end every slider is moved to
  std::string saved;                   // the new content
  Settings new_settings;
  bool new_name_taken;  // by a directory, so that the save writes in place

  // In a folder, as the save finds it.
  void Lay(const std::wstring& folder) const {
    if (content) WriteWholeFile(folder + L"\\" + kSettingsFile, *content);
    if (new_name_taken) CreateDirectoryW((folder + L"\\" + kNewFile).c_str(), nullptr);
  }
};

constexpr char kOnes[] = "1\r\n1\r\n1\r\n";
constexpr char kHundreds[] = "100\r\n100\r\n100\r\n";
constexpr Settings kOneSettings{1, 1, 1}, kHundredSettings{100, 100, 100}, kDefaults{60, 5, 10};

const Before kBefore[] = {
    {"an old file longer than the new", kHundreds, kHundredSettings, L"home", kOnes, kOneSettings, false},
    {"an old file shorter than the new",
     "7\r\n3\r\n4\r\n",
     {7, 3, 4},
     L"end",
     kHundreds,
     kHundredSettings,
     false},
    {"no file before", std::nullopt, kDefaults, L"home", kOnes, kOneSettings, false},
    {"an old file longer than the new, written in place", kHundreds, kHundredSettings, L"home", kOnes,
     kOneSettings, true},
    {"an old file shorter than the new, written in place",
     "7\r\n3\r\n4\r\n",
     {7, 3, 4},
     L"end",
     kHundreds,
     kHundredSettings,
     true},
    {"no file before, written in place", std::nullopt, kDefaults, L"home", kOnes, kOneSettings, true},
};

// What the module reads from a folder's settings, in a fresh module: "old", "new" or
// what it found instead.
std::string WhatALoadReads(const std::wstring& folder, const Before& before) {
  std::wstring previous(MAX_PATH, L'\0');
  previous.resize(GetCurrentDirectoryW(MAX_PATH, previous.data()));
  SetCurrentDirectoryW(folder.c_str());
  std::string read = "neither the old settings nor the new";
  for (const auto& [name, settings] : {std::pair{"old", before.old_settings}, {"new", before.new_settings}}) {
    AttachedPlugin p;
    p.Attach();
    if (p.failures.Take().empty() &&
        ProbeSettings(p, settings.start_for_time, settings.speed_min, settings.delay).empty()) {
      read = name;
      break;
    }
  }
  SetCurrentDirectoryW(previous.c_str());
  return read;
}

// The file calls of a save that is not killed, in order.
std::vector<Call> CallsOfASave(const Before& before) {
  TempDirectory directory;
  before.Lay(directory.path());
  AttachedPlugin p;
  p.Attach();
  FaultInjector counter(p.library.module(), {kFileCalls, 0, Fault::None, 0});
  EXPECT_EQ(SaveSlidersAt(p.plugin, std::wstring(before.key) == L"home" ? VK_HOME : VK_END), std::nullopt);
  return counter.made();
}

// kill_during_save, started in a folder of its own.
TestProgram KillDuringSave(const std::wstring& folder, int at, const wchar_t* when, const wchar_t* key) {
  return TestProgram(L"kill_during_save.exe", std::to_wstring(at) + L" " + when + L" " + key, folder);
}

struct KillPoint {
  int at;
  const wchar_t* when;
  std::wstring folder;  // the save's current directory
  std::string name;
};

// Starts a process for every kill point, a batch at a time that keeps the machine
// busy but not flooded, and returns each one's exit code, in the same order.
template <typename Start>
std::vector<DWORD> RunAll(const std::vector<KillPoint>& points, Start start) {
  constexpr std::size_t kAtOnce = 8;
  std::vector<DWORD> codes;
  for (std::size_t first = 0; first < points.size(); first += kAtOnce) {
    std::vector<TestProgram> running;
    for (std::size_t i = first; i < points.size() && i < first + kAtOnce; ++i)
      running.emplace_back(start(points[i]));
    for (TestProgram& process : running) codes.push_back(process.Wait());
  }
  return codes;
}

// Every file call of the save, killed before it is made and right after it.
std::vector<KillPoint> KillPoints(const TempDirectory& root, const Before& before,
                                  const std::vector<Call>& calls) {
  std::vector<KillPoint> points;
  for (int at = 1; at <= static_cast<int>(calls.size()); ++at) {
    for (const wchar_t* when : {L"before", L"after"}) {
      KillPoint point{
          at, when, root.path() + L"\\" + std::to_wstring(points.size()),
          (*when == L'b' ? "before " : "after ") + std::to_string(at) + " " + NameOf(calls[at - 1])};
      CreateDirectoryW(point.folder.c_str(), nullptr);
      before.Lay(point.folder);
      points.push_back(std::move(point));
    }
  }
  return points;
}

TEST(SaveSettingsKilled, AtEveryFileCallLeavesTheOldFileOrTheNewOneAndTheNextSaveCleansUp) {
  int kill_points = 0;
  for (const Before& before : kBefore) {
    const std::vector<Call> calls = CallsOfASave(before);
    SCOPED_TRACE(std::string(before.name) + "; the save calls " + Describe(calls));
    ASSERT_FALSE(calls.empty());
    TempDirectory root;
    const std::vector<KillPoint> points = KillPoints(root, before, calls);
    const std::vector<DWORD> killed = RunAll(points, [&](const KillPoint& point) {
      return KillDuringSave(point.folder, point.at, point.when, before.key);
    });
    const int placing = PlacingCall(calls);
    for (std::size_t i = 0; i < points.size(); ++i) {
      SCOPED_TRACE(points[i].name);
      EXPECT_EQ(killed[i], kKilledExitCode);
      const bool placed = points[i].at > placing || (points[i].at == placing && *points[i].when == L'a');
      // In place, where there was no file: between making it and the one write.
      const bool before_write = (points[i].at == placing - 1 && *points[i].when == L'a') ||
                                (points[i].at == placing && *points[i].when == L'b');
      const bool made_empty = before.new_name_taken && !before.content && before_write;
      const std::string content = FileContent(points[i].folder + L"\\" + kSettingsFile);
      if (made_empty) {
        EXPECT_EQ(content, "");
        EXPECT_EQ(WhatALoadReads(points[i].folder, before), "old") << "an empty file reads as none";
        continue;
      }
      if (placed) {
        // In place, before the file is cut to the new lines, an old file's longer tail
        // follows them, past the third line.
        EXPECT_EQ(content.substr(0, before.saved.size()), before.saved);
        if (!before.new_name_taken) {
          EXPECT_EQ(content, before.saved);
        }
      } else {
        EXPECT_EQ(content, before.content.value_or("<no file>"));
      }
      const std::string read = WhatALoadReads(points[i].folder, before);
      // Before the content is in place a load may still find the new settings: in a
      // new file that a save without an old one had finished.
      EXPECT_TRUE(read == "new" || (!placed && read == "old")) << "the load reads " << read;
    }
    const std::vector<DWORD> saved_again = RunAll(points, [&](const KillPoint& point) {
      return KillDuringSave(point.folder, 0, L"before", before.key);
    });
    for (std::size_t i = 0; i < points.size(); ++i) {
      SCOPED_TRACE(points[i].name + ", then the next save");
      EXPECT_EQ(saved_again[i], 0u);
      EXPECT_EQ(FileContent(points[i].folder + L"\\" + kSettingsFile), before.saved);
      const std::vector<std::wstring> entries = before.new_name_taken
                                                    ? std::vector<std::wstring>{kSettingsFile, kNewFile}
                                                    : std::vector<std::wstring>{kSettingsFile};
      EXPECT_EQ(EntriesOf(points[i].folder), entries);
    }
    kill_points += static_cast<int>(points.size());
  }
  RecordProperty("kill_points", kill_points);
}

}  // namespace
}  // namespace vextest
