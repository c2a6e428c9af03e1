// A save killed at every one of its file calls, before the call and after it, in a
// process of its own (kill_during_save): afterwards "Vexlorin.ini" holds either its
// complete old content or the complete new one, and is never missing if it existed;
// the next save, in a new process as after a crash, leaves the new file alone in the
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
#include "harness/owned_handle.h"
#include "harness/plugin_library.h"
#include "temp_dir.h"

namespace vextest {
namespace {

constexpr wchar_t kSettingsFile[] = L"Vexlorin.ini";

struct Before {
  const char* name;
  std::optional<std::string> content;  // of the settings file before the save; nothing: no file
  const wchar_t* key;                  // the end every slider is moved to
  std::string saved;                   // the new content
};

const Before kBefore[] = {
    {"an old file longer than the new", "100\r\n100\r\n100\r\n", L"home", "1\r\n1\r\n1\r\n"},
    {"an old file shorter than the new", "7\r\n3\r\n4\r\n", L"end", "100\r\n100\r\n100\r\n"},
    {"no file before", std::nullopt, L"home", "1\r\n1\r\n1\r\n"},
};

// The file calls of a save that is not killed, in order.
std::vector<Call> CallsOfASave(const Before& before) {
  TempDirectory directory;
  if (before.content) WriteWholeFile(kSettingsFile, *before.content);
  AttachedPlugin p;
  p.Attach();
  FaultInjector counter(p.library.module(), {kFileCalls, 0, Fault::None, 0});
  EXPECT_EQ(SaveSlidersAt(p.plugin, std::wstring(before.key) == L"home" ? VK_HOME : VK_END), std::nullopt);
  return counter.made();
}

// kill_during_save, started in a folder of its own.
class SaveProcess {
 public:
  SaveProcess(const std::wstring& folder, int at, const wchar_t* when, const wchar_t* key) {
    const std::wstring program = vex::ProgramDirectory() + L"kill_during_save.exe";
    std::wstring command =
        L"\"" + program + L"\" " + std::to_wstring(at) + L" " + when + L" " + std::wstring(key);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &started)) {
      ADD_FAILURE() << "cannot start kill_during_save: error " << GetLastError();
      return;
    }
    process_.reset(started.hProcess);
    const vex::unique_handle thread(started.hThread);
  }

  // Its exit code, once it has ended; a process that hangs is ended first.
  DWORD Wait() {
    if (!process_) return static_cast<DWORD>(-1);
    if (WaitForSingleObject(process_.get(), 60'000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "kill_during_save hangs";
      TerminateProcess(process_.get(), 1);
      WaitForSingleObject(process_.get(), INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  vex::unique_handle process_;
};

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
    std::vector<SaveProcess> running;
    for (std::size_t i = first; i < points.size() && i < first + kAtOnce; ++i)
      running.emplace_back(start(points[i]));
    for (SaveProcess& process : running) codes.push_back(process.Wait());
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
      if (before.content) WriteWholeFile(point.folder + L"\\" + kSettingsFile, *before.content);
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
      return SaveProcess(point.folder, point.at, point.when, before.key);
    });
    for (std::size_t i = 0; i < points.size(); ++i) {
      SCOPED_TRACE(points[i].name);
      EXPECT_EQ(killed[i], kKilledExitCode);
      // The replace is the save's last call: only a kill after it finds the new file.
      const bool replaced = points[i].at == static_cast<int>(calls.size()) && *points[i].when == L'a';
      EXPECT_EQ(FileContent(points[i].folder + L"\\" + kSettingsFile),
                replaced ? before.saved : before.content.value_or("<no file>"));
    }
    const std::vector<DWORD> saved_again = RunAll(
        points, [&](const KillPoint& point) { return SaveProcess(point.folder, 0, L"before", before.key); });
    for (std::size_t i = 0; i < points.size(); ++i) {
      SCOPED_TRACE(points[i].name + ", then the next save");
      EXPECT_EQ(saved_again[i], 0u);
      EXPECT_EQ(FileContent(points[i].folder + L"\\" + kSettingsFile), before.saved);
      EXPECT_EQ(EntriesOf(points[i].folder), std::vector<std::wstring>{kSettingsFile});
    }
    kill_points += static_cast<int>(points.size());
  }
  RecordProperty("kill_points", kill_points);
}

}  // namespace
}  // namespace vextest
