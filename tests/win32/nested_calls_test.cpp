// Calls a host makes back into the plug-in from inside RunAction, as a host that pumps
// its messages there can do without meaning to: another event, a detach, an attach of
// another host, the last release of the object. The event in progress walks its list
// reply in the module's scratch and calls a host reference it borrows; none of these
// may free what it walks, nor leave it calling a host it no longer holds. A detach of
// another object, one that never attached, touches nothing of the event's.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dialog_driver.h"
#include "harness/failure_catcher.h"
#include "harness/plugin_library.h"
#include "harness/scripted_host.h"
#include "harness/string_ledger.h"
#include "harness/virtual_clock.h"
#include "screen_spy.h"
#include "temp_dir.h"

namespace vextest {
namespace {

using vex::StringLedger;
using Texts = std::vector<std::wstring>;

// A host that pumps its messages inside RunAction: once its reply to the chosen
// request of an event lies in the reply location, it makes one call back.
class CallingBackHost final : public vex::ScriptedHost {
 public:
  // `call` runs once, inside the request numbered `at` (from 0) of the next event.
  void CallBackAt(int at, std::function<void()> call) {
    BeginEvent();
    at_ = at;
    call_ = std::move(call);
  }

 private:
  void Replied(HostText, const vex::HostRequest& request) override {
    if (call_ && request.number == at_) std::exchange(call_, nullptr)();
  }

  int at_ = -1;
  std::function<void()> call_;
};

// Three slow downloads: the event asks for the list and each download's info, then
// sends StopAll, and with DebugInfo set draws the status line.
const Texts kWholeEvent{L"GetDownloadIDsList:3", L"GetDownloadInfoByID:11", L"GetDownloadInfoByID:12",
                        L"GetDownloadInfoByID:13", L"StopAll"};
constexpr int kAtList = 0, kAtSecondInfo = 2, kAtStopAll = 4;

Texts FirstOf(std::size_t count) {
  return Texts(kWholeEvent.begin(), kWholeEvent.begin() + count);
}

enum class Call { kEvent, kDetach, kAttachOther, kReleaseLast, kDetachNeverAttached };

// What each call leaves once the event has returned.
struct Aftermath {
  std::size_t lines_drawn;      // the event's status line
  LONG first_host_references;   // the module's references to the attached host
  LONG second_host_references;  // to the host attached inside
  int contexts_held;            // screen contexts taken less those given back
  bool scratch_given_back;      // every automation string freed when the event returns
};

Aftermath AftermathOf(Call call) {
  switch (call) {
    case Call::kEvent: return {1, 1, 0, 1, false};
    case Call::kDetach: return {0, 0, 0, 0, true};
    case Call::kAttachOther: return {0, 0, 1, 1, true};
    case Call::kReleaseLast: return {0, 0, 0, 1, true};  // a release leaves the context to detach or unload
    case Call::kDetachNeverAttached: return {1, 1, 0, 1, false};  // it holds nothing of the event's
  }
  return {};
}

struct Case {
  const char* name;
  int at;
  Call call;
  Texts requests;  // all the host received, the nested call's included
};

const Case kCases[] = {
    {"an event inside the list request", kAtList, Call::kEvent, kWholeEvent},
    {"an event inside an info request", kAtSecondInfo, Call::kEvent, kWholeEvent},
    {"an event inside StopAll", kAtStopAll, Call::kEvent, kWholeEvent},
    {"a detach inside the list request", kAtList, Call::kDetach, FirstOf(1)},
    {"a detach inside an info request", kAtSecondInfo, Call::kDetach, FirstOf(3)},
    {"a detach inside StopAll", kAtStopAll, Call::kDetach, kWholeEvent},
    {"another host attached inside the list request", kAtList, Call::kAttachOther, FirstOf(1)},
    {"another host attached inside an info request", kAtSecondInfo, Call::kAttachOther, FirstOf(3)},
    {"another host attached inside StopAll", kAtStopAll, Call::kAttachOther, kWholeEvent},
    {"the last release inside the list request", kAtList, Call::kReleaseLast, FirstOf(1)},
    {"the last release inside an info request", kAtSecondInfo, Call::kReleaseLast, FirstOf(3)},
    {"the last release inside StopAll", kAtStopAll, Call::kReleaseLast, kWholeEvent},
    {"a detach of an object never attached, inside an info request", kAtSecondInfo,
     Call::kDetachNeverAttached, kWholeEvent},
};

// A fresh module, attached to `host` with DebugInfo set, whose host has let its own
// reference go: the module's is the last, so a call after the module released it is
// noted rather than served. No settings file: the defaults 60, 5, 10.
struct NestedCallRun {
  NestedCallRun() {
    clock.Set(2026, 12, 23, 14, 0, 0);
    plugin->lpVtbl->AttachHost(plugin, host.get());
    EXPECT_TRUE(TickDebugInfo(plugin));
    host.DropOwnReference();
    host.ServeSpeeds({100, 200, 300});
    other_host.ServeSpeeds({100, 200, 300});
  }
  ~NestedCallRun() {
    if (plugin) plugin->lpVtbl->Release(plugin);
  }

  void CallInside(Call call) {
    switch (call) {
      case Call::kEvent: plugin->lpVtbl->HandleEvent(nullptr, plugin, nullptr, nullptr); break;
      case Call::kDetach: plugin->lpVtbl->DetachHost(plugin); break;
      case Call::kAttachOther: plugin->lpVtbl->AttachHost(plugin, other_host.get()); break;
      case Call::kReleaseLast:
        EXPECT_EQ(plugin->lpVtbl->Release(plugin), 0u);
        plugin = nullptr;
        break;
      case Call::kDetachNeverAttached: {
        IZVAddIn* bystander = library.NewObject();
        bystander->lpVtbl->DetachHost(bystander);
        bystander->lpVtbl->Release(bystander);
        break;
      }
    }
  }

  // A normal attach and event afterwards, then a detach: what remains of the module
  // is whatever the nested call left wrong.
  void AttachAndEventAgain() {
    if (!plugin) plugin = library.NewObject();
    host.TakeOwnReference();
    host.Forget();
    host.BeginEvent();
    clock.Advance(2 * 60 * 1000);  // past any pause the event began
    plugin->lpVtbl->AttachHost(plugin, host.get());
    plugin->lpVtbl->HandleEvent(nullptr, plugin, nullptr, nullptr);
    plugin->lpVtbl->DetachHost(plugin);
  }

  TempDirectory directory;
  vex::PluginLibrary library;
  StringLedger ledger{library.module()};
  vex::FailureCatcher failures;
  ScreenSpy screen{library.module(), false};
  vex::VirtualClock clock{library.module()};
  CallingBackHost host;
  vex::ScriptedHost other_host;
  IZVAddIn* plugin = library.NewObject();
};

std::string Narrow(const std::vector<std::wstring>& texts) {
  std::string narrow;
  for (const std::wstring& text : texts) narrow += std::string(text.begin(), text.end()) + "; ";
  return narrow;
}

// The nested event does nothing; the others end the event right after the call that
// returned, having released what a detach, an attach or a last release releases,
// once. Nothing reaches the host as a failure, and nothing is freed twice (the test
// programs run with OANOCACHE=1).
TEST(NestedCalls, NeverFreeWhatTheEventUsesNorLeaveItCallingAHostItNoLongerHolds) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Aftermath after = AftermathOf(c.call);
    NestedCallRun run;
    const int contexts_before = run.screen.contexts_taken() - run.screen.contexts_released();
    ASSERT_EQ(contexts_before, 1);
    run.host.CallBackAt(c.at, [&] { run.CallInside(c.call); });

    IZVAddIn* outer = run.plugin;
    outer->lpVtbl->HandleEvent(nullptr, outer, nullptr, nullptr);

    EXPECT_EQ(run.host.Actions(), c.requests);
    EXPECT_EQ(run.other_host.Actions(), Texts{}) << "the host attached inside is not asked";
    EXPECT_EQ(run.host.calls_after_release(), 0) << "calls to the host after its release";
    EXPECT_EQ(run.host.module_references(), after.first_host_references);
    EXPECT_EQ(run.other_host.module_references(), after.second_host_references);
    EXPECT_EQ(run.screen.drawn().size(), after.lines_drawn);
    EXPECT_EQ(run.screen.contexts_taken() - run.screen.contexts_released(), after.contexts_held);
    if (after.scratch_given_back) {
      EXPECT_EQ(run.ledger.live(), 0u) << "strings held once the event ended";
    }
    EXPECT_EQ(Narrow(run.failures.Take()), "");

    run.AttachAndEventAgain();

    EXPECT_EQ(run.host.Actions(), kWholeEvent) << "the next attach and event";
    EXPECT_EQ(Narrow(run.failures.Take()), "");
    EXPECT_EQ(run.host.module_references(), 0);
    EXPECT_EQ(run.other_host.module_references(), 0);
    EXPECT_EQ(run.ledger.live(), 0u) << "strings held after the detach";
    EXPECT_EQ(run.ledger.bad_frees(), 0u) << "frees of a string not live";
    EXPECT_EQ(run.host.calls_after_release(), 0);
  }
}

}  // namespace
}  // namespace vextest
