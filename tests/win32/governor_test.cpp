// The governor through the real DLL: what it asks the host, what it commands, and
// when, on the virtual clock. Settings come from the defaults (60, 5, 10) or from
// "Vexlorin.ini" in a temporary current directory.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "attached_plugin.h"
#include "core/reply.h"
#include "harness/string_ledger.h"
#include "host_failures.h"
#include "temp_dir.h"
#include "thread_code_page.h"
#include "thread_locale.h"

namespace vextest {
namespace {

using vex::StringLedger;

using Texts = std::vector<std::wstring>;
// Order counts in a comparison with this list, so an event that sends StopAll before StartAll does
// not match it.
const Commands kStartThenStop{L"StartAll", L"StopAll"};

// Each test starts from a freshly attached plugin at 14:00:00 on the virtual clock, with no
// settings file written, so the defaults hold. A stop at time T then plans a restart for T + 60 s
// and allows the next stop from T + 70 s.
class Governor : public ::testing::Test {
 protected:
  void SetUp() override {
    p.clock.Set(2026, 12, 23, 14, 0, 0);
    p.Attach();
    // Failures are taken here so that a test which later expects an exact list of them cannot find
    // one left from the attach.
    ASSERT_TRUE(p.failures.Take().empty());
  }
  void TearDown() override { p.Detach(); }

  // A host that answers the list with `list` and every info request with `info`.
  void Serve(std::wstring list, std::optional<std::wstring> info) {
    // The lambda answers events long after Serve has returned, so it captures both texts by value.
    p.host.ReplyWith([list, info](const vex::HostRequest& call) -> vex::HostReply {
      if (call.action == L"GetDownloadIDsList") return {list};
      if (call.action == L"GetDownloadInfoByID") return {info};
      return {L"OK"};
    });
    // Drops the requests recorded so far; otherwise the next event's requests would be compared
    // together with those of earlier events.
    p.host.Forget();
  }

  // Declared before the plugin, so the temporary directory exists before the plugin is constructed
  // and goes away only after the plugin is destroyed.
  TempDirectory directory;
  AttachedPlugin p;
};

TEST_F(Governor, AsksForTheListThenEachDownloadInOrderThroughOneReplyLocation) {
  p.host.ReplyWith([](const vex::HostRequest& call) -> vex::HostReply {
    if (call.action == L"GetDownloadIDsList") return {L"12 15 9 "};
    return {L"<speed>1000</speed>"};
  });
  p.Event();
  // The IDs are asked for in list order, not sorted. Three downloads at 1000 give 3000, above zero
  // and below 5000, which is why StopAll closes the event.
  EXPECT_EQ(p.host.Actions(), (Texts{L"GetDownloadIDsList:3", L"GetDownloadInfoByID:12",
                                     L"GetDownloadInfoByID:15", L"GetDownloadInfoByID:9", L"StopAll"}));
  const std::vector<vex::HostRequest>& calls = p.host.requests();
  EXPECT_TRUE(calls[0].location_was_empty);
  EXPECT_TRUE(calls[1].location_was_empty) << "the first info request finds the location empty";
  EXPECT_FALSE(calls[2].location_was_empty) << "later ones find the previous reply, for the host to release";
  EXPECT_FALSE(calls[3].location_was_empty);
  EXPECT_FALSE(calls[4].parameters.has_value()) << "commands carry the empty parameters text";
}

// A row says what one list reply and one info reply, repeated for every ID, must lead to. A null
// `info` stands for the null text, and an absent `failure` means that the event must succeed.
struct ReplyCase {
  const char* name;
  const wchar_t* list;
  const wchar_t* info;
  Texts requests;                       // the info requests' parameters; "(null)" for the empty text
  std::optional<std::wstring> failure;  // the message carried to the host
};

// Failing rows quote the text found between the tags, or an empty text when no opening tag
// followed by a closing tag is found. The last row lists three IDs but expects one request,
// because each reply is read before the next ID is asked for.
const ReplyCase kReplyCases[] = {
    {"an empty list", L"", L"<speed>1</speed>", {}, {}},
    {"two spaces give an empty middle ID", L"1  2 ", L"<speed>1</speed>", {L"1", L"(null)", L"2"}, {}},
    {"control characters are trimmed", L"\t1\r\n 2\n ", L"<speed>1</speed>", {L"1", L"2"}, {}},
    {"no final space: the last ID is kept", L"1 2", L"<speed>1</speed>", {L"1", L"2"}, {}},
    {"spaces before the number", L"1 ", L"<speed>  1500</speed>", {L"1"}, {}},
    {"other elements around the speed", L"1 ", L"<id>1</id><speed>-20</speed><x/>", {L"1"}, {}},
    {"hexadecimal", L"1 ", L"<speed>$1F</speed>", {L"1"}, {}},
    {"the largest speed", L"1 ", L"<speed>2147483647</speed>", {L"1"}, {}},
    {"a space after the number",
     L"1 ",
     L"<speed>1500 </speed>",
     {L"1"},
     L"'1500 ' is not a valid integer value"},
    {"no tags", L"1 ", L"1500", {L"1"}, L"'' is not a valid integer value"},
    {"capitalised tags", L"1 ", L"<SPEED>1500</SPEED>", {L"1"}, L"'' is not a valid integer value"},
    {"closing tag first", L"1 ", L"</speed>1500<speed>", {L"1"}, L"'' is not a valid integer value"},
    {"a null reply", L"1 ", nullptr, {L"1"}, L"'' is not a valid integer value"},
    {"past 32 bits",
     L"1 ",
     L"<speed>2147483648</speed>",
     {L"1"},
     L"'2147483648' is not a valid integer value"},
    {"a failure ends the event", L"1 2 3 ", L"<speed>x</speed>", {L"1"}, L"'x' is not a valid integer value"},
};

TEST_F(Governor, ReadsListsAndSpeedsAsTheHostWritesThem) {
  for (const ReplyCase& c : kReplyCases) {
    SCOPED_TRACE(c.name);
    // The null case is split off first because a std::wstring must not be built from a null
    // pointer.
    Serve(c.list, c.info ? std::optional<std::wstring>(c.info) : std::nullopt);
    p.Event();
    Texts requests;
    for (const vex::HostRequest& call : p.host.requests()) {
      // An empty ID reaches the host as the null text. The list "1  2 " thus yields "1", "(null)"
      // and "2", which keeps the empty ID visible in the comparison.
      if (call.action == L"GetDownloadInfoByID") requests.push_back(call.parameters.value_or(L"(null)"));
      if (c.failure) {
        EXPECT_NE(call.action, L"StopAll") << "a failed event sends no command";
      }
    }
    EXPECT_EQ(requests, c.requests);
    std::vector<std::wstring> failures = p.failures.Take();
    if (c.failure) {
      // Has to be fatal, since the next line reads the first element.
      ASSERT_EQ(failures.size(), 1u);
      EXPECT_EQ(failures[0], *c.failure);
    } else {
      EXPECT_TRUE(failures.empty());
    }
    p.clock.Advance(3'600'000);  // past any pause a stop in this row began
  }
}

// The module walks ASCII lists and reads ASCII replies as they come, and converts only
// the rest: under every code page the host must get the IDs that the conversion
// makes, and an event must read, stop or fail as the converted reply reads.
struct CodePage {
  const char* name;
  LANGID language;
};

const CodePage kCodePages[] = {
    {"1252, English", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)},
    {"1251, Russian", MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA)},
    {"932, Japanese", MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN)},
    {"936, Chinese", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED)},
};

// ASCII IDs at the list's start (lent as a copy), of eight units and more, with
// control characters, before and after others; characters that a code page makes a
// space, a digit, several bytes or its default character.
const wchar_t kMixedList[] =
    L"7 12345678 \u00e9t\u00e9 34 \u4e00\u3000\uff15 \t56\r\n 123456789012345 \u0416 \uff1c ";

// The speed element among ASCII and other characters, and characters inside it.
const wchar_t* const kMixedReplies[] = {
    L"<id>7</id><speed>1500</speed><state>downloading</state>",
    L"<name>\u00e9t\u00e9</name><speed>20</speed>",
    L"<speed>30</speed><name>\u4e00</name>",
    L"<speed>\uff11\uff12</speed>",
    L"<speed>4\u00b2</speed>",
    L"\uff1cspeed>5</speed><speed>7</speed>",
    L"<speed>9</speed\uff1e<speed>8</speed>",
    L"<speed>\u0416</speed>",
};

// What the event must do with `reply` for every listed download: the failure the
// converted reply gives, or a stop exactly when the sum is below the default minimum.
struct MixedOutcome {
  std::optional<std::wstring> failure;
  bool stops = false;
};

// Works out the expected result by converting the whole reply first, so no table per code page is
// needed. It must run while the thread has the locale under test. With 10 downloads, a speed of 20
// gives 200 and a stop, while 1500 gives 15000 and none.
MixedOutcome OutcomeOfConverted(const std::wstring& reply, std::size_t downloads) {
  const vex::Result<std::int32_t> speed = vex::ReadSpeed(ToThreadCodePage(reply));
  if (!speed.ok()) return {FromThreadCodePage(speed.failure().c_str()), false};
  // Widened before the multiplication, so the expected sum itself cannot wrap at 32 bits.
  const long long sum = static_cast<long long>(*speed) * static_cast<long long>(downloads);
  return {std::nullopt, sum > 0 && sum < 5000};
}

TEST_F(Governor, ReadsListsAndRepliesThatMixAsciiAndOtherCharactersAsTheThreadsCodePageDoes) {
  for (const CodePage& code_page : kCodePages) {
    // The switch must come before the expected IDs and outcomes are computed, because both depend
    // on the thread's code page, as does the event.
    ThreadLocale locale(LocaleOf(code_page.language));
    // If the locale did not take effect, the rounds below would test another code page under this
    // one's name, so the test ends here.
    ASSERT_TRUE(locale.switched()) << code_page.name;
    const std::vector<std::wstring> ids = IdsOfListReply(std::wstring(kMixedList));
    for (const wchar_t* reply : kMixedReplies) {
      // The loop variable is a reference into the array, so its address gives the index of the
      // reply.
      SCOPED_TRACE(std::string(code_page.name) + ", reply " + std::to_string(&reply - kMixedReplies));
      const MixedOutcome expected = OutcomeOfConverted(reply, ids.size());
      Serve(kMixedList, reply);
      p.Event();
      Texts requests;
      bool stopped = false;
      for (const vex::HostRequest& call : p.host.requests()) {
        if (call.action == L"GetDownloadInfoByID") requests.push_back(call.parameters.value_or(L""));
        stopped = stopped || call.action == L"StopAll";
      }
      const std::vector<std::wstring> failures = p.failures.Take();
      if (expected.failure) {
        // Every download gets the same reply, so an unreadable one fails at the first ID and the
        // others are never asked for.
        EXPECT_EQ(requests, Texts(ids.begin(), ids.begin() + 1));
        EXPECT_EQ(failures, std::vector<std::wstring>{*expected.failure});
      } else {
        EXPECT_EQ(requests, ids);
        EXPECT_TRUE(failures.empty());
      }
      // Looks for StopAll alone. An earlier round may have left a restart owed, so a StartAll can
      // precede it here without being an error.
      EXPECT_EQ(stopped, expected.stops);
      p.clock.Advance(3'600'000);  // past any pause a stop began
    }
  }
}

TEST_F(Governor, AFailedEventChangesNoState) {
  ASSERT_EQ(p.EventWithSpeeds({100}), kStop);  // stopped at 14:00:00, restart due 14:01:00
  // Four minutes past the planned restart, so an event that completed now would send StartAll.
  p.clock.SetTime(14, 5, 0);
  Serve(L"1 2 ", L"<speed>?</speed>");
  p.Event();
  EXPECT_EQ(p.failures.Take(), std::vector<std::wstring>{L"'?' is not a valid integer value"});
  // Neither the second ID nor the overdue StartAll follows the failure: commands wait until every
  // reply has been read.
  EXPECT_EQ(p.host.Actions(), (Texts{L"GetDownloadIDsList:3", L"GetDownloadInfoByID:1"}));
  EXPECT_EQ(p.EventWithSpeeds({9000}), kStart) << "the restart is still owed";
}

struct ThresholdCase {
  const char* name;
  std::vector<long long> speeds;
  const Texts& commands;
};

TEST_F(Governor, StopsOnlyWhenTheSumIsAboveZeroAndBelowTheMinimum) {
  // The sum is kept in 32 bits: 2147483647 + 1000 wraps to -2147482649, which is not above zero
  // and so stops nothing. The limits are exclusive at both ends, with 4999 and 1 stopping, 5000
  // and 0 not.
  const ThresholdCase cases[] = {
      {"4999 stops", {4000, 999}, kStop},
      {"5000 does not", {2500, 2500}, kNone},
      {"1 stops", {1}, kStop},
      {"0 never", {0, 0}, kNone},
      {"no downloads never", {}, kNone},
      {"a negative sum never", {-100, 1}, kNone},
      {"a sum that wraps past 2^31 never", {INT_MAX, 1000}, kNone},
  };
  for (const ThresholdCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.EventWithSpeeds(c.speeds), c.commands);
    // Makes a restart owed by this row due before the next event. Otherwise its StartAll would
    // turn up among the commands of the following row.
    p.clock.Advance(3'600'000);
    p.EventWithSpeeds({9000});  // restarts whatever the row stopped
    p.clock.Advance(3'600'000);
  }
}

TEST(GovernorSettings, AMinimumWhoseProductWrapsNeverStops) {
  TempDirectory directory;
  // The setting is multiplied by 1000 in 32 bits. 2147483 gives 2147483000, still above the sum of
  // 2000000000, so the event stops. 2147484 gives 2147484000, which wraps to -2147483296, and no
  // sum is both above zero and below that.
  const std::pair<const char*, const Texts*> rows[] = {{"2147483", &kStop}, {"2147484", &kNone}};
  for (const auto& [speed_min, commands] : rows) {
    SCOPED_TRACE(speed_min);
    // Written before the plugin is constructed, and a new plugin is made for each row, so no row
    // runs on the minimum of the one before.
    WriteWholeFile(L"Vexlorin.ini", std::string("60\r\n") + speed_min + "\r\n10\r\n");
    AttachedPlugin p;
    p.Attach();
    EXPECT_EQ(p.EventWithSpeeds({2'000'000'000}), *commands);
    p.Detach();
  }
}

TEST_F(Governor, PausesAndRampsUpFromThePlannedRestart) {
  p.clock.SetTime(14, 5, 0);
  // Plans the restart for 14:06:00, the instant from which both the pause and the ramp-up below
  // are reckoned.
  EXPECT_EQ(p.EventWithSpeeds({3120}), kStop);
  p.clock.SetTime(14, 5, 59);
  EXPECT_EQ(p.EventWithSpeeds({0}), kNone) << "the pause runs until 14:06:00";
  p.clock.SetTime(14, 6, 5);
  EXPECT_EQ(p.EventWithSpeeds({9000}), kStart) << "restarted late, at 14:06:05";
  p.clock.SetTime(14, 6, 9);
  EXPECT_EQ(p.EventWithSpeeds({100}), kNone) << "ramp-up until 14:06:10, counted from the planned restart";
  // Tells the two ways of counting apart: from the actual restart at 14:06:05 the ramp-up would
  // last until 14:06:15 and this event would send nothing.
  p.clock.SetTime(14, 6, 11);
  EXPECT_EQ(p.EventWithSpeeds({100}), kStop);
}

TEST_F(Governor, RestartsAtTheExactInstantAndCanStopAgainInTheSameEvent) {
  p.clock.SetTime(14, 5, 0, 250);
  ASSERT_EQ(p.EventWithSpeeds({100}), kStop);
  // One millisecond before the planned 14:06:00.250, so a pause counted in whole seconds would
  // restart too early.
  p.clock.SetTime(14, 6, 0, 249);
  EXPECT_EQ(p.EventWithSpeeds({100}), kNone);
  p.clock.SetTime(14, 6, 0, 250);
  EXPECT_EQ(p.EventWithSpeeds({9000}), kStart) << "a reading equal to the planned instant restarts";
  p.clock.SetTime(14, 8, 0);
  ASSERT_EQ(p.EventWithSpeeds({100}), kStop);
  // The stop at 14:08:00 planned a restart for 14:09:00 and a ramp-up until 14:09:10. Both are
  // past, so one event restarts and, with a sum of 100, stops again.
  p.clock.SetTime(14, 9, 30);
  EXPECT_EQ(p.EventWithSpeeds({100}), kStartThenStop) << "the speed was measured before the restart";
}

TEST_F(Governor, ANewAttachForgetsTheOwedRestartButKeepsTheRampUp) {
  p.clock.SetTime(14, 5, 0);
  ASSERT_EQ(p.EventWithSpeeds({100}), kStop);  // restart planned for 14:06:00
  p.Detach();
  // Only the host's own reference is left, so the detach gave back what the module held.
  EXPECT_EQ(p.host.references(), 1);
  p.Attach();
  p.clock.SetTime(14, 6, 5);
  EXPECT_EQ(p.EventWithSpeeds({100}), kNone) << "no StartAll, and no stop within 10 s of 14:06:00";
  // The end of the ramp-up is inclusive: exactly 10 s after the planned restart a stop is allowed
  // again.
  p.clock.SetTime(14, 6, 10);
  EXPECT_EQ(p.EventWithSpeeds({100}), kStop);
}

TEST_F(Governor, APauseAcrossMidnightEndsOnTheNextDay) {
  p.clock.Set(2026, 12, 31, 23, 59, 30);
  ASSERT_EQ(p.EventWithSpeeds({100}), kStop);
  // One millisecond short of 23:59:30 plus 60 s, with the day, month and year all changed in
  // between.
  p.clock.Set(2027, 1, 1, 0, 0, 29, 999);
  EXPECT_EQ(p.EventWithSpeeds({9000}), kNone);
  p.clock.Set(2027, 1, 1, 0, 0, 30);
  EXPECT_EQ(p.EventWithSpeeds({9000}), kStart);
  p.clock.Set(2027, 1, 1, 0, 0, 40);
  EXPECT_EQ(p.EventWithSpeeds({100}), kStop) << "ramp-up over at 00:00:40";
}

TEST_F(Governor, AStartTimeOfTheDayBeforeHoldsNothingBack) {
  p.clock.Set(2026, 12, 23, 22, 0, 0);
  ASSERT_EQ(p.EventWithSpeeds({100}), kStop);
  p.clock.Set(2026, 12, 23, 22, 1, 0);
  ASSERT_EQ(p.EventWithSpeeds({9000}), kStart);
  p.clock.Set(2026, 12, 24, 8, 0, 0);  // earlier in the day than yesterday's 22:01
  // The ramp-up ended at 22:01:10 on the day before. Compared by time of day alone, 08:00 would
  // seem to lie before it and this stop would be held back.
  EXPECT_EQ(p.EventWithSpeeds({100}), kStop);
}

TEST_F(Governor, AHostThatFailsInsideRunActionUnwindsThroughTheModuleWithoutALeak) {
  StringLedger ledger(p.library.module());
  int calls = 0;
  p.host.ReplyWith([&calls](const vex::HostRequest& call) -> vex::HostReply {
    if (call.action == L"GetDownloadIDsList") return {L"1 2 3 "};
    // Only info requests are counted, as the list request has returned above. The first download
    // is answered and the second fails, so the third is never asked for.
    if (++calls == 2) return {{}, true};  // fails on the second download
    return {L"<speed>100</speed>"};
  });
  EXPECT_TRUE(RunUnwindingHostFailures([&] { p.Event(); })) << "the failure reached the host's frame";
  EXPECT_EQ(ledger.live(), 2u)
      << "the list, walked where it lies, and the first download's reply wait in the module's scratch";
  p.host.ServeSpeeds({100});
  p.host.Forget();
  EXPECT_FALSE(RunUnwindingHostFailures([&] { p.Event(); }));
  // StopAll shows that the failed event planned no pause: had it done so, this stop would be held
  // back.
  EXPECT_EQ(p.host.Actions(), (Texts{L"GetDownloadIDsList:3", L"GetDownloadInfoByID:11", L"StopAll"}))
      << "the next event works";
  // No detach was needed: the completed event released the two strings that the failed one had
  // left waiting.
  EXPECT_EQ(ledger.live(), 0u);
  EXPECT_EQ(ledger.bad_frees(), 0u);
}

TEST_F(Governor, EveryAutomationStringIsFreedExactlyOnceOverAThousandMixedEvents) {
  StringLedger ledger(p.library.module());
  // The fixed seed gives the same mix of events in every run, so a failure can be repeated.
  std::mt19937 random(2026);
  for (int event = 0; event < 1000; ++event) {
    // The list holds four IDs, the third of them empty. Kind 0 sums to 16000 and stops nothing,
    // kind 1 ends in a conversion error at "b", kind 2 in a host failure at "c", and kind 3 sums
    // to 4, low enough for a stop.
    const unsigned kind = random() % 4;
    p.host.ReplyWith([kind](const vex::HostRequest& call) -> vex::HostReply {
      if (call.action == L"GetDownloadIDsList") return {L"a b  c "};
      if (kind == 1 && call.parameters == L"b") return {L"<speed>oops</speed>"};
      if (kind == 2 && call.parameters == L"c") return {{}, true};
      return {L"<speed>" + std::to_wstring(kind == 3 ? 1 : 4000) + L"</speed>"};
    });
    RunUnwindingHostFailures([&] { p.Event(); });
    p.failures.Take();
    // At 7 s a step a restart falls due on the ninth event after a stop, and the ramp-up is over
    // on the tenth, so the mix also covers events inside both periods.
    p.clock.Advance(7'000);
  }
  // An event that the host cut short leaves strings waiting in the module, so the count is
  // meaningful only after the detach.
  p.Detach();
  EXPECT_EQ(ledger.live(), 0u) << "texts left unfreed";
  EXPECT_EQ(ledger.bad_frees(), 0u) << "texts freed twice";
  // Guards the two checks above, which would also pass if the ledger had recorded nothing.
  EXPECT_GT(ledger.allocations(), 4000u);
  // TearDown detaches once more and needs an attached plugin.
  p.Attach();
}

}  // namespace
}  // namespace vextest
