/*
 * Drives GovernSpeed with a scripted host and clock and compares the calls it makes, the outcome
 * it returns and the state it leaves. A run asks for the ID list, adds up the speeds, sends
 * StartAll if an owed restart is due, then sends StopAll if the sum is low and the ramp-up is
 * over. The host logs queries, clock readings and commands in one list, so their order is checked
 * too. What one run leaves for the next lies in the caller's GovernorState, whose StartTime is
 * both the planned restart and the start of the ramp-up.
 */
#include "core/governor.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/reply.h"
#include "outcome.h"

namespace vex {
namespace {

struct Download {
  std::string id;
  // Raw reply text, parsed by ReadSpeed at each query; not looked at when host_failure is set.
  std::string reply;
  Failure (*host_failure)() = nullptr;  // the host fails the query instead of replying
};

// Downloads d0, d1, ... reporting these speeds.
std::vector<Download> WithSpeeds(const std::vector<std::int32_t>& speeds) {
  std::vector<Download> downloads;
  for (std::size_t i = 0; i < speeds.size(); ++i) {
    // The speed is written as reply text rather than handed over as a number, so these tests also
    // run through ReadSpeed.
    downloads.push_back({"d" + std::to_string(i), "<speed>" + std::to_string(speeds[i]) + "</speed>"});
  }
  return downloads;
}

// Packs three state fields into one comparable value. They are copied, so a tuple taken inside a
// command does not follow later changes to the state.
std::tuple<bool, Instant, Instant> OwedStartStop(const GovernorState& s) {
  return {s.RestartOwed, s.StartTime, s.StopTime};
}

// Logs every call in order ("now" for each reading of its clock) and answers from a
// script; the clock hands out the scripted readings one by one.
//
// A host fails a command by unwinding out of it (a structured exception on Windows),
// so the run goes no further: what the state holds while a command runs is what such
// a host is left with. Each command notes it.
class LoggingGovernorHost final : public GovernorHost {
 public:
  // The clock is built before calls exists, so its constructor may keep the reference to this host
  // but must not log through it.
  LoggingGovernorHost(std::vector<Download> downloads, std::vector<Instant> readings)
      : clock(*this, std::move(readings)), downloads_(std::move(downloads)) {
    // Each ID is followed by a space: d0 and d1 give "d0 d1 ". Without downloads the list is empty
    // and the walk finds no ID.
    for (const Download& d : downloads_) list_ += d.id + " ";
  }

  Status RequestIdList() noexcept override {
    calls.push_back("list");
    if (list_failure) return list_failure();
    // Starts the walk afresh for this run. It hands out views into list_, which must therefore
    // stay unchanged while the IDs are read.
    walk_ = IdListWalk(list_);
    return Ok();
  }
  // An empty optional means the end of the list, a failure ends the run, and a speed of 0 is an
  // ordinary reading; the return type keeps the three apart.
  Result<std::optional<std::int32_t>> ReadNextSpeed() noexcept override {
    std::string_view id;
    if (!walk_.Next(id)) return std::optional<std::int32_t>();
    calls.push_back("info:" + std::string(id));
    const Download& d = DownloadOf(id);
    if (d.host_failure) return d.host_failure();
    // VEX_TRY returns a failed reading from here, so an unreadable speed reaches GovernSpeed as a
    // failure and not as the end of the list.
    return std::optional<std::int32_t>(VEX_TRY(ReadSpeed(d.reply)));
  }
  Status StartAll() noexcept override { return Command("StartAll"); }
  Status StopAll() noexcept override { return Command("StopAll"); }

  class ScriptedClock final : public Clock {
   public:
    ScriptedClock(LoggingGovernorHost& host, std::vector<Instant> readings)
        : host_(host), readings_(std::move(readings)) {}

    Instant Now() noexcept override {
      host_.calls.push_back("now");
      // One reading too many fails the test but still yields an instant, the last one or 0, so
      // that the run can finish and the remaining checks can report.
      if (next_reading_ == readings_.size()) {
        ADD_FAILURE() << "the clock is read more often than scripted";
        return readings_.empty() ? 0 : readings_.back();
      }
      return readings_[next_reading_++];
    }

    // Counterpart to the check in Now(): a result above 0 means that the clock was read less often
    // than scripted.
    std::size_t UnusedReadings() const { return readings_.size() - next_reading_; }

   private:
    LoggingGovernorHost& host_;
    std::vector<Instant> readings_;
    std::size_t next_reading_ = 0;
  };

  std::size_t UnusedReadings() const { return clock.UnusedReadings(); }

  ScriptedClock clock;
  std::vector<std::string> calls;
  Failure (*list_failure)() = nullptr;
  Failure (*command_failure)() = nullptr;                           // what every command returns
  const GovernorState* watched = nullptr;                           // the state the run works on
  std::vector<std::tuple<bool, Instant, Instant>> during_commands;  // `watched` in each command

 private:
  // Notes the state before it looks at command_failure, so a failing command leaves an entry too.
  // This shows which fields GovernSpeed writes before a command and which it writes after.
  Status Command(const char* name) {
    calls.push_back(name);
    if (watched) during_commands.push_back(OwedStartStop(*watched));
    if (command_failure) return command_failure();
    return Ok();
  }

  const Download& DownloadOf(std::string_view id) const {
    for (const Download& d : downloads_) {
      if (d.id == id) return d;
    }
    ADD_FAILURE() << "asked for an unlisted ID \"" << id << "\"";
    // Static because a reference to it is returned. Its empty reply makes ReadSpeed fail, so the
    // run ends with a conversion failure.
    static const Download kUnlisted{"", ""};
    return kUnlisted;
  }

  std::vector<Download> downloads_;
  std::string list_;
  IdListWalk walk_{""};
};

// A plain function, so that its address fits the failure hooks of both the host and a single
// download.
Failure HostFailure() {
  return Failure::Windows("host failure", 1726);
}

// Instants count milliseconds: adding 1 to the result gives the next millisecond, adding 5000
// gives five seconds later.
Instant At(int year, int month, int day, int hour, int minute, int second, int millisecond = 0) {
  return InstantFromCivil({year, month, day, hour, minute, second, millisecond});
}

// A day in the middle of a year, and a time of day on it.
Instant On14March(int hour, int minute, int second, int millisecond = 0) {
  return At(2024, 3, 14, hour, minute, second, millisecond);
}

// The calls of a run over these downloads, followed by `tail`.
std::vector<std::string> QueriesThen(const std::vector<Download>& downloads, std::vector<std::string> tail) {
  // Downloads d0 and d1 with the tail "now" give list, info:d0, info:d1, now. Without downloads
  // the tail follows the list request directly.
  std::vector<std::string> calls = {"list"};
  for (const Download& d : downloads) calls.push_back("info:" + d.id);
  calls.insert(calls.end(), tail.begin(), tail.end());
  return calls;
}

// With no restart owed and the ramp-up long over, only the sum and the minimum decide.
struct ThresholdCase {
  const char* name;
  // In thousands: the sum is compared with this value times 1000, computed in 32 bits.
  std::int32_t speed_min;
  std::vector<std::int32_t> speeds;
  std::int32_t sum;
  bool stops;
};

// The minimum can wrap: 2147483 gives 2147483000, but 2147484 gives -2147483296, and no sum above
// zero lies below that. For -4294967 the product -4294967000 wraps to 296, so a sum of 295 stops.
// Sums wrap as well: INT_MAX twice plus 2 comes to 0, and a further 1000 leaves 1000, which is
// below 5000.
const ThresholdCase kThresholdCases[] = {
    {"just below the minimum", 5, {4999}, 4999, true},
    {"at the minimum", 5, {5000}, 5000, false},
    {"above the minimum", 5, {70000}, 70000, false},
    {"the smallest speed", 5, {1}, 1, true},
    {"speeds add up to below", 5, {2000, 2999}, 4999, true},
    {"speeds add up to the minimum", 5, {2000, 3000}, 5000, false},
    {"a negative speed counts", 5, {8000, -4000}, 4000, true},
    {"zero", 5, {0, 0}, 0, false},
    {"no downloads", 5, {}, 0, false},
    {"negative", 5, {-20}, -20, false},
    {"sum wraps negative", 5, {INT_MAX, 1}, INT_MIN, false},
    {"sum wraps round to a low one", 5, {INT_MAX, INT_MAX, 2, 1000}, 1000, true},
    {"largest minimum that does not wrap", 2147483, {2147482999}, 2147482999, true},
    {"sum at that minimum", 2147483, {2147483000}, 2147483000, false},
    {"minimum wraps negative", 2147484, {1}, 1, false},
    {"minimum zero", 0, {1}, 1, false},
    {"negative minimum", -5, {1}, 1, false},
    {"negative minimum wraps to 296", -4294967, {295}, 295, true},
};

TEST(GovernSpeed, StopsWhenTheSumIsAboveZeroAndBelowTheMinimum) {
  const Instant kNoon = On14March(12, 0, 0);
  for (const ThresholdCase& c : kThresholdCases) {
    SCOPED_TRACE(c.name);
    const std::vector<Download> downloads = WithSpeeds(c.speeds);
    // A case that must not stop gets no readings: the sum is judged before the clock is read, so a
    // reading there fails the test.
    LoggingGovernorHost host(downloads,
                             c.stops ? std::vector<Instant>{kNoon, kNoon + 1} : std::vector<Instant>{});
    const GovernorSettings settings{60, c.speed_min, 10, false};
    GovernorState state;

    // The outcome is the sum as it wrapped, whether or not the run sent a stop.
    EXPECT_EQ(Outcome(GovernSpeed(host, host.clock, settings, state)), std::to_string(c.sum));

    if (c.stops) {
      EXPECT_EQ(host.calls, QueriesThen(downloads, {"now", "now", "StopAll"}));
      // The first reading tests the ramp-up and the second dates the stop. They lie a millisecond
      // apart so that the expected instants tell which was used: stop at 12:00:00.001, restart at
      // 12:01:00.001.
      EXPECT_EQ(OwedStartStop(state), std::make_tuple(true, AddSeconds(kNoon + 1, 60), kNoon + 1));
    } else {
      EXPECT_EQ(host.calls, QueriesThen(downloads, {}));
      EXPECT_EQ(OwedStartStop(state), OwedStartStop(GovernorState{}));
    }
  }
}

// One run from a given state. The readings are exactly those the run takes.
struct RunCase {
  const char* name;
  GovernorState before;
  std::int32_t speed;
  // In the order the run takes them: one to test an owed restart, one to test the ramp-up if the
  // sum is low, and one to date the stop. Steps that are not reached take none.
  std::vector<Instant> readings;
  std::vector<std::string> tail;  // the calls after the queries
  GovernorState after;
};

const GovernorSettings kSettings{60, 5, 10, false};  // pause 60 s, minimum 5000, ramp-up 10 s

// These instants fit kSettings: the stop at 14:05:00 plus 60 s gives this restart, and 10 s more
// gives kRampEnd.
const Instant kPlannedRestart = On14March(14, 6, 0);
const Instant kRampEnd = On14March(14, 6, 10);
const Instant kOldStop = On14March(14, 5, 0);

// Both limits count as reached when a reading equals them. A restart leaves StartTime at its
// planned value, so the ramp-up here runs from 14:06:00 to 14:06:10 whenever StartAll is sent. In
// the case with three readings the stop falls at 14:06:10.020 and moves StartTime to 14:07:10.020.
const RunCase kRunCases[] = {
    {"stopped, low sum, before the restart: only the queries",
     {true, kPlannedRestart, kOldStop},
     100,
     {kPlannedRestart - 1},
     {"now"},
     {true, kPlannedRestart, kOldStop}},
    {"stopped, a reading equal to the restart instant restarts",
     {true, kPlannedRestart, kOldStop},
     9000,
     {kPlannedRestart},
     {"now", "StartAll"},
     {false, kPlannedRestart, kOldStop}},
    {"restarted with a low sum inside the ramp-up: no stop",
     {true, kPlannedRestart, kOldStop},
     100,
     {kPlannedRestart + 5000, kPlannedRestart + 5000},
     {"now", "StartAll", "now"},
     {false, kPlannedRestart, kOldStop}},
    {"ramp-up over: StartAll and StopAll in one run, the stop at the third reading",
     {true, kPlannedRestart, kOldStop},
     100,
     {kRampEnd, kRampEnd + 7, kRampEnd + 20},
     {"now", "StartAll", "now", "now", "StopAll"},
     {true, AddSeconds(kRampEnd + 20, 60), kRampEnd + 20}},
    {"running, one millisecond before the end of the ramp-up: no stop",
     {false, kPlannedRestart, kOldStop},
     100,
     {kRampEnd - 1},
     {"now"},
     {false, kPlannedRestart, kOldStop}},
    {"running, a reading equal to the end of the ramp-up lets the stop proceed",
     {false, kPlannedRestart, kOldStop},
     100,
     {kRampEnd, kRampEnd + 3},
     {"now", "now", "StopAll"},
     {true, AddSeconds(kRampEnd + 3, 60), kRampEnd + 3}},
    {"running, a planned restart of the day before never holds back a stop",
     {false, kPlannedRestart, kOldStop},
     100,
     {At(2024, 3, 15, 9, 0, 0), At(2024, 3, 15, 9, 0, 0)},
     {"now", "now", "StopAll"},
     {true, At(2024, 3, 15, 9, 1, 0), At(2024, 3, 15, 9, 0, 0)}},
    {"never stopped: stops at once",
     {false, 0, 0},
     100,
     {On14March(0, 0, 10), On14March(0, 0, 10)},
     {"now", "now", "StopAll"},
     {true, On14March(0, 1, 10), On14March(0, 0, 10)}},
    {"stopped, high sum after the restart instant: restart only",
     {true, kPlannedRestart, kOldStop},
     9000,
     {kRampEnd + 60000},
     {"now", "StartAll"},
     {false, kPlannedRestart, kOldStop}},
};

TEST(GovernSpeed, RestartsWhenThePauseIsOverAndStopsAfterTheRampUp) {
  for (const RunCase& c : kRunCases) {
    SCOPED_TRACE(c.name);
    const std::vector<Download> downloads = WithSpeeds({c.speed});
    LoggingGovernorHost host(downloads, c.readings);
    GovernorState state = c.before;

    EXPECT_EQ(Outcome(GovernSpeed(host, host.clock, kSettings, state)), std::to_string(c.speed));

    EXPECT_EQ(host.calls, QueriesThen(downloads, c.tail));
    EXPECT_EQ(host.UnusedReadings(), 0u);
    EXPECT_EQ(OwedStartStop(state), OwedStartStop(c.after));
  }
}

// A run of events on one state: each event's readings, total speed and the commands
// it must send.
struct Event {
  std::vector<Instant> readings;
  std::int32_t speed;
  // StartAll and StopAll alone, as Commands() filters them out of the log; the number of clock
  // readings is checked separately.
  std::vector<std::string> commands;
};

struct Scenario {
  const char* name;
  std::vector<Event> events;
  GovernorState after;
};

std::vector<std::string> Commands(const std::vector<std::string>& calls) {
  std::vector<std::string> commands;
  for (const std::string& call : calls) {
    if (call == "StartAll" || call == "StopAll") commands.push_back(call);
  }
  return commands;
}

std::vector<Scenario> Scenarios() {
  const Instant t1405 = On14March(14, 5, 0);
  const Instant t140559 = On14March(14, 5, 59);
  const Instant t140601 = On14March(14, 6, 1);
  const Instant t140605 = On14March(14, 6, 5);
  const Instant t140609 = On14March(14, 6, 9);
  const Instant t140611 = On14March(14, 6, 11);
  // Sixty seconds from here cross into a new day, month and year, which a pause reckoned by time
  // of day alone would get wrong.
  const Instant before_midnight = At(2023, 12, 31, 23, 59, 30);
  const Instant restart_due = At(2024, 1, 1, 0, 0, 30);
  // The late restart at 14:06:05 tells two rules apart. Counted from the planned 14:06:00, the
  // ramp-up is over by 14:06:11 and the stop goes out; counted from the actual restart, it would
  // last until 14:06:15 and hold the stop back. Events with speed 0 cannot stop, so they test the
  // restart alone.
  return {
      {"restart sent on time, then the ramp-up from the planned restart",
       {{{t1405, t1405}, 100, {"StopAll"}},
        {{t140559}, 0, {}},
        {{t140601}, 0, {"StartAll"}},
        {{t140609}, 100, {}},
        {{t140611, t140611}, 100, {"StopAll"}}},
       {true, AddSeconds(t140611, 60), t140611}},
      {"restart sent late, the ramp-up still ends ten seconds after the planned restart",
       {{{t1405, t1405}, 100, {"StopAll"}},
        {{t140605, t140605}, 100, {"StartAll"}},
        {{t140609}, 100, {}},
        {{t140611, t140611}, 100, {"StopAll"}}},
       {true, AddSeconds(t140611, 60), t140611}},
      {"a pause across midnight ends exactly sixty seconds after the stop",
       {{{before_midnight, before_midnight}, 100, {"StopAll"}},
        {{restart_due - 1}, 0, {}},
        {{restart_due}, 0, {"StartAll"}}},
       {false, restart_due, before_midnight}},
  };
}

TEST(GovernSpeed, FollowsThePauseAndTheRampUpAcrossEvents) {
  for (const Scenario& s : Scenarios()) {
    SCOPED_TRACE(s.name);
    // Shared by all events of a scenario, so each starts from what the one before left. The host
    // is new for each event, which keeps logs and readings apart.
    GovernorState state;
    for (std::size_t i = 0; i < s.events.size(); ++i) {
      SCOPED_TRACE("event " + std::to_string(i + 1));
      const Event& e = s.events[i];
      LoggingGovernorHost host(WithSpeeds({e.speed}), e.readings);
      EXPECT_EQ(Outcome(GovernSpeed(host, host.clock, kSettings, state)), std::to_string(e.speed));
      EXPECT_EQ(Commands(host.calls), e.commands);
      EXPECT_EQ(host.UnusedReadings(), 0u);
    }
    EXPECT_EQ(OwedStartStop(state), OwedStartStop(s.after));
  }
}

// A failing query ends the run before the clock is read or a command is sent, in
// states where the run would otherwise restart or stop.
struct QueryFailureCase {
  const char* name;
  // Null lets the list request succeed, so that the failure comes from one of the downloads.
  Failure (*list_failure)();
  std::vector<Download> downloads;
  std::vector<std::string> calls;
  std::string outcome;
};

TEST(GovernSpeed, AFailingQueryLeavesTheStateAndSendsNoCommand) {
  // The second speed has a letter O in place of a zero. The third is readable, so its absence from
  // the expected calls shows that the run ended at the second.
  const std::vector<Download> bad_second = {
      {"a", "<speed>100</speed>"}, {"b", "<speed>1O0</speed>"}, {"c", "<speed>100</speed>"}};
  const QueryFailureCase cases[] = {
      {"unreadable second speed",
       nullptr,
       bad_second,
       {"list", "info:a", "info:b"},
       ConversionOutcome("1O0")},
      {"reply without a speed",
       nullptr,
       {{"a", "<size>5</size>"}},
       {"list", "info:a"},
       ConversionOutcome("")},
      {"host fails the list",
       HostFailure,
       WithSpeeds({100}),
       {"list"},
       "Windows(1726): host failure (error 1726)"},
      {"host fails the second speed query",
       nullptr,
       {{"a", "<speed>100</speed>"}, {"b", "", HostFailure}, {"c", "<speed>100</speed>"}},
       {"list", "info:a", "info:b"},
       "Windows(1726): host failure (error 1726)"},
      {"no memory for the list",
       [] { return Failure::OutOfMemory(); },
       WithSpeeds({100}),
       {"list"},
       "OutOfMemory(0): Out of memory"},
  };
  // With a late enough reading and no failure, the first state would lead to StartAll and the
  // second to StopAll. An unchanged state therefore cannot come from having nothing to do.
  const GovernorState kBefore[] = {
      {true, kPlannedRestart, kOldStop},   // restart due
      {false, kPlannedRestart, kOldStop},  // ramp-up over, sum low
  };
  for (const QueryFailureCase& c : cases) {
    for (const GovernorState& before : kBefore) {
      SCOPED_TRACE(std::string(c.name) + (before.RestartOwed ? ", stopped" : ", running"));
      // No readings are scripted, so a single look at the clock fails the test.
      LoggingGovernorHost host(c.downloads, {});
      host.list_failure = c.list_failure;
      GovernorState state = before;
      EXPECT_EQ(Outcome(GovernSpeed(host, host.clock, kSettings, state)), c.outcome);
      EXPECT_EQ(host.calls, c.calls);
      EXPECT_EQ(OwedStartStop(state), OwedStartStop(before));
    }
  }
}

// StartAll returns success here; what matters is the state noted inside it. The restart is still
// owed at that point and is cleared after the command returns, so a host that unwinds out of
// StartAll leaves a restart for a later run to send. The speed of 9000 keeps a stop from
// following.
TEST(GovernSpeed, AFailingStartAllLeavesTheRestartOwed) {
  LoggingGovernorHost host(WithSpeeds({9000}), {kRampEnd});
  GovernorState state{true, kPlannedRestart, kOldStop};
  host.watched = &state;

  EXPECT_EQ(Outcome(GovernSpeed(host, host.clock, kSettings, state)), "9000");

  EXPECT_EQ(host.calls, QueriesThen(WithSpeeds({9000}), {"now", "StartAll"}));
  EXPECT_EQ(host.during_commands, (std::vector{std::make_tuple(true, kPlannedRestart, kOldStop)}));
  EXPECT_EQ(OwedStartStop(state), std::make_tuple(false, kPlannedRestart, kOldStop));
}

// As above, the command succeeds and the state is noted inside it. Both instants are written
// before StopAll is sent, while RestartOwed is set after it returns.
TEST(GovernSpeed, AFailingStopAllKeepsTheNewInstantsWithNoRestartOwed) {
  LoggingGovernorHost host(WithSpeeds({100}), {kRampEnd, kRampEnd + 4});
  GovernorState state{false, kPlannedRestart, kOldStop};
  host.watched = &state;

  EXPECT_EQ(Outcome(GovernSpeed(host, host.clock, kSettings, state)), "100");

  EXPECT_EQ(host.calls, QueriesThen(WithSpeeds({100}), {"now", "now", "StopAll"}));
  // Inside StopAll the stop is already dated 14:06:10.004 and StartTime is 14:07:10.004, with no
  // restart owed. A host that unwinds here leaves a running state whose ramp-up ends at
  // 14:07:20.004.
  EXPECT_EQ(host.during_commands,
            (std::vector{std::make_tuple(false, AddSeconds(kRampEnd + 4, 60), kRampEnd + 4)}));
  EXPECT_EQ(OwedStartStop(state), std::make_tuple(true, AddSeconds(kRampEnd + 4, 60), kRampEnd + 4));
}

// A host that lets go of the run inside a command (detaches, say) ends the run right
// there: nothing more is read or sent, and the state is left as the command found it,
// so whatever the host set up meanwhile (an attach clears the owed restart) stands.
TEST(GovernSpeed, ACommandTheHostLetGoInEndsTheRunWithTheStateAsTheCommandFoundIt) {
  struct Case {
    const char* name;
    GovernorState before;
    std::int32_t speed;
    std::vector<Instant> readings;
    std::vector<std::string> tail;
    GovernorState after;
  };
  // The second case plans its restart for 14:05:00, so the ramp-up ended at 14:05:10 and a sum of
  // 100 at 14:06:10 would lead on to a stop. One reading and no second command show that the run
  // ended with StartAll.
  const Case cases[] = {
      {"StartAll, sum high",
       {true, kPlannedRestart, kOldStop},
       9000,
       {kRampEnd},
       {"now", "StartAll"},
       {true, kPlannedRestart, kOldStop}},
      {"StartAll where the low sum would have a StopAll follow",
       {true, kPlannedRestart - 60000, kOldStop},
       100,
       {kRampEnd},
       {"now", "StartAll"},
       {true, kPlannedRestart - 60000, kOldStop}},
      {"StopAll",
       {false, kPlannedRestart, kOldStop},
       100,
       {kRampEnd, kRampEnd + 4},
       {"now", "now", "StopAll"},
       {false, AddSeconds(kRampEnd + 4, 60), kRampEnd + 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Download> downloads = WithSpeeds({c.speed});
    LoggingGovernorHost host(downloads, c.readings);
    // A returned failure, unlike an unwinding host, gives control back to GovernSpeed, which must
    // pass it on without completing the state change.
    host.command_failure = Failure::HostLeft;
    GovernorState state = c.before;

    // The failure takes the place of the sum, although the sum was complete before the command was
    // sent.
    EXPECT_EQ(Outcome(GovernSpeed(host, host.clock, kSettings, state)),
              "HostLeft(0): The host let go of the work in hand");

    EXPECT_EQ(host.calls, QueriesThen(downloads, c.tail));
    EXPECT_EQ(host.UnusedReadings(), 0u);
    // RestartOwed changes after a command has succeeded, so it stays true for StartAll and false
    // for StopAll, where the new instants are nevertheless in place.
    EXPECT_EQ(OwedStartStop(state), OwedStartStop(c.after));
  }
}

}  // namespace
}  // namespace vex
