/*
 * Feeds scenario and trace texts to their parsers and compares what comes back, either as the
 * replies a host would give at a chosen second or as the line and reason of a ScenarioError. Shown
 * folds the replies of one second into a short string, which lets tables state text, second and
 * expected string. ParseTrace yields a scenario as well, so traces go through the same helper. The
 * fixture tests keep one ScenarioDownloads across several moves, because stops outlast a change of
 * second.
 */
#include "replay/scenario.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vex {
namespace {

// What the host shows at one second: the list reply and each listed speed, such as
// "a=4000 b=?" ("?" for a reply without a speed), or "-" for an empty list.
std::string Shown(std::int32_t second, ScenarioDownloads& downloads) {
  // The move must come first: the list and the speeds below are both read at the current second.
  // The object stays at this second after the call.
  downloads.MoveTo(second);
  std::string shown;
  const std::string list = downloads.IdListReply();
  std::size_t begin = 0;
  // Each space closes one ID. For "a b " the IDs are cut at 0 and 2, and begin ends at 4, the size
  // of the list.
  for (std::size_t space = list.find(' '); space != std::string::npos; space = list.find(' ', begin)) {
    const std::string id = list.substr(begin, space - begin);
    const auto speed = downloads.ReportedSpeed(id);
    shown += (shown.empty() ? "" : " ") + id + "=" + (speed ? std::to_string(*speed) : "?");
    begin = space + 1;
  }
  // An ID without its closing space would be skipped by the loop, so the leftover is caught here.
  EXPECT_EQ(begin, list.size()) << "every ID is followed by one space: \"" << list << "\"";
  return shown.empty() ? "-" : shown;
}

// Builds new downloads for each call, so no stop carries over from an earlier one. Tests that need
// stops to persist use the other overload with their own object.
std::string Shown(const Scenario& scenario, std::int32_t second) {
  ScenarioDownloads downloads(scenario);
  return Shown(second, downloads);
}

constexpr char kHead[] = "start 2026-12-23 14:00:00\ndownloads a b c\n";

struct ShownCase {
  const char* name;
  std::string spans;
  std::int32_t second;
  const char* shown;
};

// A ramp reaches its last value at the last second of its span: 10-29 has 29 - 10 = 19 steps, so
// second 10 gives the first value and second 29 the last.
TEST(ScenarioTest, ListsTheNamedDownloadsWithTheirSpeeds) {
  const ShownCase cases[] = {
      {"list order is the downloads line's", "0-9 c=3 a=1\n", 5, "a=1 c=3"},
      {"a download left out is not listed", "0-9 a=1 b=2\n10-19 b=2\n", 10, "b=2"},
      {"a span without downloads lists none", "0-9 a=1\n10-19\n", 12, "-"},
      {"one second", "0 a=1\n1 a=2\n2- a=3\nend 10\n", 1, "a=2"},
      {"an open span runs to the end", "0-9 a=1\n10- a=7\nend 100\n", 99, "a=7"},
      {"a ramp starts at its first value", "0-9 a=1\n10-29 a=4200..1200\n", 10, "a=4200"},
      {"a ramp ends at its last value", "0-9 a=1\n10-29 a=4200..1200\n", 29, "a=1200"},
      // 4200 - 3000 * 10 / 19 = 2621.05...; 3100 - 1500 * 10 / 19 = 2310.53...
      {"a ramp rounds to the nearest", "0-19 a=4200..1200 b=3100..1600\n", 10, "a=2621 b=2311"},
      {"a half rounds away from zero", "0-2 a=0..-1 b=0..1\n", 1, "a=-1 b=1"},
      {"negative speeds are speeds", "0 a=-20\n", 0, "a=-20"},
      {"a reply without a speed", "0 a=? b=5\n", 0, "a=? b=5"},
      {"comments, tabs and CR LF", "# quiet\r\n0-9\ta=1   b=2 # two\r\n", 3, "a=1 b=2"},
  };
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Shown(ParseScenario(kHead + c.spans), c.second), c.shown);
  }
}

TEST(ScenarioTest, TheReplayLastsUntilTheEndOrTheLastSpan) {
  EXPECT_EQ(ParseScenario(std::string(kHead) + "0-59 a=1\n60- a=2\nend 600\n").length, 600);
  // Seconds count from 0 and a span includes its last one, so 60-89 makes a length of 90. The end
  // line gives that same length, which is why "end 90" agrees with it in the next check.
  EXPECT_EQ(ParseScenario(std::string(kHead) + "0-59 a=1\n60-89 a=2\n").length, 90);
  EXPECT_EQ(ParseScenario(std::string(kHead) + "0-59 a=1\n60-89 a=2\nend 90\n").length, 90);
  const Scenario scenario = ParseScenario(std::string(kHead) + "0 a=1\n");
  EXPECT_EQ(scenario.start.year, 2026);
  EXPECT_EQ(scenario.start.hour, 14);
  EXPECT_EQ(scenario.ids, (std::vector<std::string>{"a", "b", "c"}));
}

// Shared by the scenario and the trace tests. The line counts from 1, and the reason is compared
// word for word.
struct BadCase {
  const char* name;
  std::string text;
  int line;
  const char* reason;
};

TEST(ScenarioTest, ABadFileNamesItsLineAndReason) {
  const std::string head = kHead;
  const BadCase cases[] = {
      {"empty file", "", 1, "no start line, such as start 2026-12-23 14:00:00"},
      {"no spans", head, 2, "no spans: add a line such as 0-59 a=4000"},
      {"no downloads line", "start 2026-12-23 14:00:00\n0 a=1\n", 2,
       "a span must follow the start and downloads lines"},
      {"unknown keyword", head + "0 a=1\nstop 5\n", 4,
       "unknown line starting with 'stop': expected start, downloads, a span such as 0-59 a=4000, or end"},
      {"bad month", "start 2026-13-01 14:00:00\n", 1, "'2026-13-01' is not a date (YYYY-MM-DD)"},
      {"no 29 February in 2026", "start 2026-02-29 14:00:00\n", 1, "'2026-02-29' is not a date (YYYY-MM-DD)"},
      {"bad hour", "start 2026-12-23 24:00:00\n", 1, "'24:00:00' is not a time of day (HH:MM:SS)"},
      {"start twice", head + "start 2026-12-23 14:00:00\n", 3, "start is given twice (first at line 1)"},
      {"bad ID", "start 2026-12-23 14:00:00\ndownloads a<b\n", 2,
       "'a<b' is not a download ID: use letters, digits, '_', '-' and '.'"},
      {"ID twice", "start 2026-12-23 14:00:00\ndownloads a b a\n", 2, "download 'a' is named twice"},
      {"first span late", head + "1-9 a=1\n", 3, "the first span must begin at second 0"},
      {"a gap", head + "0-59 a=1\n61- a=2\nend 90\n", 4,
       "this span begins at second 61, but the previous one ends at 59: the next span begins at 60"},
      {"an overlap", head + "0-59 a=1\n59- a=2\nend 90\n", 4,
       "this span begins at second 59, but the previous one ends at 59: the next span begins at 60"},
      {"backwards span", head + "0-9 a=1\n10-5 a=2\n", 4, "the span 10-5 ends before it begins"},
      {"after an open span", head + "0- a=1\n10-20 a=2\n", 4,
       "the span of line 3 runs to the end, so no span can follow it"},
      {"open span without end", head + "0-9 a=1\n10- a=2\n", 4,
       "this span has no last second: add an end line, such as end 600"},
      {"end cuts the last span", head + "0-99 a=1\nend 50\n", 4,
       "end 50 disagrees with the last span, which ends at second 99 (end 100; a span without downloads "
       "lists "
       "none)"},
      {"end leaves nothing of the open span", head + "0-9 a=1\n10- a=2\nend 10\n", 5,
       "end 10 leaves nothing of the open span of line 4, which begins at second 10"},
      {"span after end", head + "0- a=1\nend 10\n10 a=1\n", 5, "a span after the end line (line 4)"},
      {"unknown download", head + "0 a=1 d=2\n", 3, "unknown download 'd' (the downloads line names a b c)"},
      {"download twice in a span", head + "0 a=1 a=2\n", 3, "download 'a' is given twice in this span"},
      {"no equals sign", head + "0 a4000\n", 3, "'a4000' is not download=speed, such as a=4000"},
      {"bad speed", head + "0 a=4k\n", 3,
       "'4k' is not a speed (a whole number, or ? for a reply without one)"},
      {"speed beyond 32 bits", head + "0 a=2147483648\n", 3,
       "'2147483648' is not a speed (a whole number, or ? for a reply without one)"},
      {"ramp in an open span", head + "0- a=1..2\nend 5\n", 3,
       "a ramp such as a=1..2 needs a span with a last second"},
      {"bad second", head + "0-x a=1\n", 3, "'x' is not a second"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ParseScenario(c.text);
      // Reached only when the parser accepts the text. It records the failure without leaving the
      // loop, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const ScenarioError& error) {
      EXPECT_EQ(error.line(), c.line);
      EXPECT_EQ(error.reason(), c.reason);
    }
  }
}

// The host's downloads across StopAll and StartAll.
class ScenarioDownloadsTest : public testing::Test {
 protected:
  // The spans make b leave at second 10 and return at 20, and c appear first at 20, so a stop can
  // be followed through absence and arrival. From second 30 on, b replies without a speed.
  const Scenario scenario = ParseScenario(std::string(kHead) +
                                          "0-9 a=4000 b=3000\n"
                                          "10-19 a=4000\n"
                                          "20-29 a=4000 b=3000 c=1500\n"
                                          "30- a=4000 b=?\n"
                                          "end 40\n");
  // Must stay declared after the scenario, since members are initialized in declaration order and
  // this one is built from it. Each test gets its own fixture object, so stops do not leak between
  // tests.
  ScenarioDownloads downloads{scenario};
};

TEST_F(ScenarioDownloadsTest, AStoppedDownloadReportsZeroUntilStartAll) {
  downloads.MoveTo(5);
  downloads.StopAll();
  EXPECT_TRUE(downloads.AnyStopped());
  EXPECT_EQ(Shown(6, downloads), "a=0 b=0");
  // Shown has moved the downloads to second 6. The total counts what the scenario offers there,
  // 4000 + 3000, although both downloads are stopped and report zero.
  EXPECT_EQ(downloads.OfferedTotal(), 7000);
  EXPECT_EQ(Shown(12, downloads), "a=0");
  // b was stopped while listed and stays stopped while it is away; c is new and runs.
  EXPECT_EQ(Shown(25, downloads), "a=0 b=0 c=1500");
  downloads.StartAll();
  EXPECT_FALSE(downloads.AnyStopped());
  EXPECT_EQ(Shown(25, downloads), "a=4000 b=3000 c=1500");
}

TEST_F(ScenarioDownloadsTest, RepliesAsTheModuleReadsThem) {
  downloads.MoveTo(3);
  EXPECT_EQ(downloads.IdListReply(), "a b ");
  EXPECT_EQ(downloads.InfoReply("a"), "<download><id>a</id><speed>4000</speed></download>");
  // The downloads line names c, but no span lists it at second 3, so it gets the same reply as an
  // unknown download.
  EXPECT_EQ(downloads.InfoReply("c"), "<error>unknown download</error>");
  downloads.MoveTo(31);
  // A speed of "?" leaves the speed element out instead of writing zero, and it adds nothing to
  // the total below, which is the 4000 of a alone.
  EXPECT_EQ(downloads.InfoReply("b"), "<download><id>b</id></download>");
  EXPECT_EQ(downloads.OfferedTotal(), 4000);
  // Moves back from second 31 to 15: the replies follow the second asked for, in either direction.
  downloads.MoveTo(15);
  EXPECT_EQ(downloads.IdListReply(), "a ");
}

struct TraceCase {
  const char* name;
  const char* text;
  std::int32_t second;
  const char* shown;
};

// A trace becomes one download named "trace", with seconds counted from its first row. In the last
// case the rows at 5 and 7 become seconds 0 and 2, so second 1 still shows 300. Where a row has an
// offered column, that value is replayed instead of the total: 3500, not 0.
TEST(TraceTest, EachSpeedHoldsUntilTheNextRow) {
  const TraceCase cases[] = {
      {"zvhost's timeline, header and all",
       "time,total_speed,speed_min,event\n2026-12-23 14:00:00,7300,5000,\n2026-12-23 "
       "14:00:01,4900,5000,StopAll\n",
       1, "trace=4900"},
      {"zvhost's timeline replays what the downloads offered through the recorded pause",
       "time,total_speed,speed_min,event,offered,phase\n2026-12-23 14:00:00,3000,5000,StopAll,3000,\n"
       "2026-12-23 14:00:01,0,5000,,3500,paused\n",
       1, "trace=3500"},
      {"a gap holds the earlier speed", "0,100\n10,200\n", 9, "trace=100"},
      {"the last row holds for one second", "0,100\n10,200\n", 10, "trace=200"},
      {"blank lines, blanks and CR LF", "\r\n 5 , 300 \r\n\r\n7,400\r\n", 1, "trace=300"},
  };
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Shown(ParseTrace(c.text).scenario, c.second), c.shown);
  }
}

TEST(TraceTest, KeepsTheStartAndTheRecordedStops) {
  // The rows cross midnight and fall on seconds 0, 2 and 3. The last one holds for one second,
  // which makes the length 4. The third row has two events in one field, and its StopAll is
  // counted with the first row's, giving 2.
  const Trace dated = ParseTrace(
      "2026-12-23 23:59:59,1,,StopAll\n2026-12-24 00:00:01,2,,\n2026-12-24 00:00:02,3,,StartAll StopAll\n");
  EXPECT_EQ(dated.scenario.start.day, 23);
  EXPECT_EQ(dated.scenario.start.second, 59);
  EXPECT_EQ(dated.scenario.length, 4);
  EXPECT_EQ(dated.recorded_stops, 2);
  // Times in plain seconds carry no date, so the start falls back to a fixed one at hour 12. The
  // first time is taken as second 0, so 30 and 31 give a length of 2.
  const Trace plain = ParseTrace("30,1\n31,2\n");
  EXPECT_EQ(plain.scenario.start.hour, 12);
  EXPECT_EQ(plain.scenario.length, 2);
  EXPECT_FALSE(plain.recorded_stops);
}

TEST(TraceTest, ABadRowNamesItsLine) {
  const BadCase cases[] = {
      {"no rows", "time,speed\n", 1, "the trace has no rows of time,speed"},
      {"bad speed", "0,1\n1,fast\n", 2, "'fast' is not a speed"},
      {"time stands still", "0,1\n\n0,2\n", 3, "the time does not advance from the row before (line 1)"},
      {"mixed times", "0,1\n2026-12-23 14:00:00,2\n", 2, "the rows mix dated times and seconds"},
      {"bad time", "soon,1\n", 1, "'soon' is not a time (YYYY-MM-DD HH:MM:SS, or seconds)"},
      {"one field", "0,1\n5\n", 2, "a row needs a time and a speed, such as 0,4000"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ParseTrace(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const ScenarioError& error) {
      EXPECT_EQ(error.line(), c.line);
      EXPECT_EQ(error.reason(), c.reason);
    }
  }
}

}  // namespace
}  // namespace vex
