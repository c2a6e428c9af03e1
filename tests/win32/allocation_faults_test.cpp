// The module short of memory: the N-th allocation it asks for (of the C runtime, the
// process heap or the automation strings) fails, for every N until the call gets
// through without meeting the failure. Each call must end in exactly one failure with
// a message ("Out of memory", or the call's own message when the memory it lacked was
// only for a detail), no crash or hang, and the next call must work; no automation
// string is left behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "attached_plugin.h"
#include "dialog_driver.h"
#include "fault_injector.h"
#include "harness/string_ledger.h"
#include "read_only_file.h"
#include "temp_dir.h"
#include "win/unique.h"

namespace vextest {
namespace {

using vex::FailureCatcher;
using vex::StringLedger;

constexpr wchar_t kSettingsFile[] = L"Vexlorin.ini";
constexpr wchar_t kOutOfMemory[] = L"Out of memory";

// Runs `call` with the n-th allocation failing, for n = 1, 2, ... until the module
// made fewer than n allocations during the call; `prepare` runs before each call,
// outside the failure. `check` is told whether the failure was met. Returns the
// number of allocation points tried.
int ForEveryAllocation(HMODULE module, const std::function<void()>& prepare,
                       const std::function<void()>& call, const std::function<void(bool met)>& check) {
  constexpr int kMostPoints = 1000;  // a call that keeps allocating would hang the loop
  for (int n = 1; n <= kMostPoints; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    prepare();
    bool met = false;
    {
      FaultInjector faults(module, {kAllocations, n, Fault::FailOnce, ERROR_NOT_ENOUGH_MEMORY});
      call();
      met = faults.injected();
    }
    check(met);
    if (!met) return n - 1;
  }
  ADD_FAILURE() << "the call never got through";
  return kMostPoints;
}

// The one failure a call that met the failure gives: "Out of memory" or `own`.
void ExpectOneFailure(vex::FailureCatcher& failures, bool met, const std::optional<std::wstring>& own) {
  const std::vector<std::wstring> caught = failures.Take();
  if (!met) {
    EXPECT_EQ(caught, own ? std::vector<std::wstring>{*own} : std::vector<std::wstring>{});
    return;
  }
  ASSERT_EQ(caught.size(), 1u) << "failures caught";
  EXPECT_TRUE(caught[0] == kOutOfMemory || (own && caught[0] == *own))
      << "message: \"" << caught[0].c_str() << "\"";
}

// A fresh module under the string ledger, with the figure of the points tried.
class ShortOfMemory : public ::testing::Test {
 protected:
  void TearDown() override {
    p.Detach();
    EXPECT_EQ(ledger.live(), 0u) << "automation strings left";
    EXPECT_EQ(ledger.bad_frees(), 0u);
    RecordProperty("allocation_points", points);
  }

  TempDirectory directory;
  AttachedPlugin p;
  StringLedger ledger{p.library.module()};
  int points = 0;
};

// The list, then each download: one reply of plain ASCII, one that must be converted.
void ServeTwoDownloads(vex::ScriptedHost& host) {
  host.ReplyWith([](const vex::HostRequest& call) -> vex::HostReply {
    if (call.action == L"GetDownloadIDsList") return {L"1 2 "};
    if (call.action == L"GetDownloadInfoByID" && call.parameters == L"1") return {L"<speed>1000</speed>"};
    if (call.action == L"GetDownloadInfoByID") return {L"<name>Grüße</name><speed>2000</speed>"};
    return {L"OK"};
  });
}

TEST_F(ShortOfMemory, AnEvent) {
  ServeTwoDownloads(p.host);
  points = ForEveryAllocation(
      p.library.module(),
      [&] {
        p.Detach();  // which gives the event's buffers back, so the next event asks again
        p.Attach();
      },
      [&] { p.Event(); }, [&](bool met) { ExpectOneFailure(p.failures, met, std::nullopt); });
  EXPECT_GT(points, 0);
  p.Event();
  EXPECT_TRUE(p.failures.Take().empty()) << "the next event";
}

struct AttachCase {
  const char* name;
  const char* file;
  std::optional<std::wstring> own;  // the attach's own failure
};

const AttachCase kAttachCases[] = {
    {"a good file", "7\r\n3\r\n4\r\n", std::nullopt},
    {"a bad file", "7\r\nx\r\n", L"'x' is not a valid integer value"},
};

TEST_F(ShortOfMemory, AnAttach) {
  for (const AttachCase& c : kAttachCases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(kSettingsFile, c.file);
    points += ForEveryAllocation(
        p.library.module(), [] {}, [&] { p.Attach(); },
        [&](bool met) { ExpectOneFailure(p.failures, met, c.own); });
    p.Attach();
    ExpectOneFailure(p.failures, false, c.own);
  }
  EXPECT_GT(points, 0);
  WriteWholeFile(kSettingsFile, "7\r\n3\r\n4\r\n");
  p.Attach();
  EXPECT_EQ(ProbeSettings(p, 7, 3, 4), "") << "the next attach";
}

TEST_F(ShortOfMemory, EachIdentitySlot) {
  struct Slot {
    const char* name;
    std::function<void(HostText*)> call;
  };
  IZVAddIn* plugin = p.plugin;
  const IZVAddInVtbl& slots = *plugin->lpVtbl;
  const std::vector<Slot> kSlots = {
      {"ReportId", [&](HostText* r) { slots.ReportId(r, plugin); }},
      {"ReportName", [&](HostText* r) { slots.ReportName(r, plugin); }},
      {"ReportVersion", [&](HostText* r) { slots.ReportVersion(r, plugin); }},
      {"ReportDescription", [&](HostText* r) { slots.ReportDescription(r, plugin, nullptr); }},
      {"ReportEmail", [&](HostText* r) { slots.ReportEmail(r, plugin); }},
      {"ReportHomePage", [&](HostText* r) { slots.ReportHomePage(r, plugin); }},
      {"ReportCopyright", [&](HostText* r) { slots.ReportCopyright(r, plugin); }},
      {"ReportMinHostVersion", [&](HostText* r) { slots.ReportMinHostVersion(r, plugin); }},
  };
  for (const Slot& slot : kSlots) {
    SCOPED_TRACE(slot.name);
    HostText result = nullptr;
    const int tried = ForEveryAllocation(
        p.library.module(), [] {}, [&] { slot.call(&result); },
        [&](bool met) {
          ExpectOneFailure(p.failures, met, std::nullopt);
          EXPECT_EQ(result != nullptr, !met) << "a text exactly when the slot worked";
        });
    EXPECT_GT(tried, 0);
    points += tried;
    StringLedger::Free(result);
    result = nullptr;
    slot.call(&result);
    EXPECT_NE(result, nullptr) << "the next call";
    StringLedger::Free(result);
  }
}

vex::unique_hwnd HostWindow() {
  return vex::unique_hwnd(CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                          100, nullptr, nullptr, nullptr, nullptr));
}

// With two windows of the host's, which the dialog must remember to disable them.
TEST_F(ShortOfMemory, OpeningTheDialog) {
  p.Attach();
  const vex::unique_hwnd host_window = HostWindow();
  const vex::unique_hwnd second_host_window = HostWindow();
  int shown = 0;
  points = ForEveryAllocation(
      p.library.module(), [] {},
      [&] {
        shown += ConfigureIfItShows(p.plugin, [](const Dialog& d) {
          d.Click(Form1Control::Button2);
          EXPECT_TRUE(d.Ended());
        });
      },
      [&](bool met) {
        ExpectOneFailure(p.failures, met, std::nullopt);
        EXPECT_TRUE(IsWindowEnabled(host_window.get()) && IsWindowEnabled(second_host_window.get()))
            << "the host's windows, afterwards";
      });
  EXPECT_GT(points, 0);
  EXPECT_EQ(shown, 1) << "only the dialog that met no failure showed";
  Configure(p.plugin, [](const Dialog& d) {
    d.Click(Form1Control::Button2);
    EXPECT_TRUE(d.Ended());
  });
  EXPECT_TRUE(p.failures.Take().empty()) << "the next opening";
}

// Every OK of one open dialog, as a user presses it again after the error box.
TEST_F(ShortOfMemory, ASave) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "a save whose open is refused" : "a save");
    WriteWholeFile(kSettingsFile, "7\r\n3\r\n4\r\n");
    p.Attach();
    std::optional<ReadOnlySettingsFile> read_only;
    if (refused) read_only.emplace(p.library.module());
    Configure(p.plugin, [&](const Dialog& d) {
      PutSlidersAt(d, VK_HOME);
      std::optional<std::wstring> box;
      points += ForEveryAllocation(
          p.library.module(), [] {}, [&] { box = IsWindow(d.window()) ? PressOk(d) : std::nullopt; },
          [&](bool met) {
            if (!refused && !met) return;  // saved: the dialog has ended
            ASSERT_TRUE(box) << "an error box";
            EXPECT_TRUE(*box == L"Out of memory." || *box == L"File access denied.")
                << "box: \"" << box->c_str() << "\"";
          });
      if (refused) {
        EXPECT_EQ(PressOk(d), L"File access denied.") << "OK again";
        d.Click(Form1Control::Button2);
        EXPECT_TRUE(d.Ended());
      }
    });
    EXPECT_TRUE(p.failures.Take().empty()) << "the boxes were the failures' only report";
    EXPECT_EQ(FileContent(kSettingsFile), refused ? "7\r\n3\r\n4\r\n" : "1\r\n1\r\n1\r\n");
  }
}

}  // namespace
}  // namespace vextest
