/*
 * Checks the debug status line from its parts up, in three table-driven tests: a time of day
 * written in a given format, the whole line put together from sum, settings, state and clock, and
 * a format derived from regional texts. The small builders at the top each start from a TimeFormat
 * and change one aspect, so that a table row can nest them. The loops put the row's name in a
 * SCOPED_TRACE, so a failure says which case it belongs to. Formatted texts are compared as a view
 * and as a C string, because both ways of reading them must give the same characters.
 */
#include "core/status_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <string_view>

namespace vex {
namespace {

// A time of day on a date in 2024: the date part of the instant must not show.
Instant At(int hour, int minute, int second, int millisecond = 0) {
  // The fields run from year to millisecond. The date lies decades from the zero instant, so a
  // formatter that failed to reduce the instant to its own day would show up at once in the hour.
  return InstantFromCivil({2024, 3, 5, hour, minute, second, millisecond});
}

// Sets the clock kind alone; the rows count on the other members of a new TimeFormat being a colon
// and no leading zero, as in "0:00:00".
TimeFormat TwentyFourHour() {
  TimeFormat format;
  format.twelve_hour = false;
  return format;
}

// The format the regional settings give when none of them can be read.
TimeFormat Defaults() {
  // Empty braces leave all six regional texts unread, so each item takes its default: a 12-hour
  // clock, no leading zero, a colon, and "am" or "pm" after the time.
  return TimeFormatFromLocale({});
}

// Leaves twelve_hour alone and so relies on a new TimeFormat being a 12-hour one with "am" and
// "pm"; with another default the rows built on it would fail.
TimeFormat TwelveHour(bool marker_first) {
  TimeFormat format;
  format.marker_first = marker_first;
  return format;
}

// Takes the format by value and returns the changed copy, which lets the builders nest:
// WithLeadingZero(WithSeparator(TwentyFourHour(), '.')) writes 8:01:02 as "08.01.02".
TimeFormat WithLeadingZero(TimeFormat format) {
  format.leading_zero = true;
  return format;
}

TimeFormat WithSeparator(TimeFormat format, char separator) {
  format.separator = separator;
  return format;
}

// The rows hand in texts up to the full capacity of a DayHalfText here; a longer one is tried
// through TimeFormatFromLocale instead.
TimeFormat WithDayHalves(TimeFormat format, std::string_view morning, std::string_view afternoon) {
  format.morning = DayHalfText(morning);
  format.afternoon = DayHalfText(afternoon);
  return format;
}

// Day-half texts as long as a DayHalfText holds, and one character longer.
const std::string kLongestDayHalf(DayHalfText::capacity(), 'm');
// Made of another letter than the longest text, so a value cut down to the capacity could not pass
// for the longest one.
const std::string kTooLongDayHalf(DayHalfText::capacity() + 1, 'n');

// The expected text is a std::string, not a C string, because some rows join it from a time and
// kLongestDayHalf.
struct TimeCase {
  const char* name;
  Instant instant;
  TimeFormat format;
  std::string text;
};

// Milliseconds are cut off, not rounded: 14:05:59.999 stays 14:05:59. Sums wrap at midnight, so
// 10:00:00 plus 86,461 seconds, a day and 61 seconds, reads 10:01:01. On a 12-hour clock the hours
// 0 and 12 both show as 12, and 13 shows as 1. An empty day half still leaves its blank, as in
// "6:30:00 ".
TEST(FormatTimeOfDay, WritesTheTimeOfDayInTheLongTimeFormat) {
  const TimeCase cases[] = {
      {"zero instant, 24-hour", 0, TwentyFourHour(), "0:00:00"},
      {"zero instant, defaults", 0, Defaults(), "12:00:00 am"},
      {"midnight of a date", At(0, 0, 0), TwentyFourHour(), "0:00:00"},
      {"afternoon, 24-hour", At(14, 5, 0), TwentyFourHour(), "14:05:00"},
      {"milliseconds dropped", At(14, 5, 59, 999), TwentyFourHour(), "14:05:59"},
      {"last millisecond of the day", At(23, 59, 59, 999), TwentyFourHour(), "23:59:59"},
      {"restart past midnight", AddSeconds(At(23, 59, 30), 60), TwentyFourHour(), "0:00:30"},
      {"restart a day and more ahead", AddSeconds(At(10, 0, 0), 86'400 + 61), TwentyFourHour(), "10:01:01"},
      {"one minute before noon", At(11, 59, 59), TwelveHour(false), "11:59:59 am"},
      {"noon", At(12, 0, 0), TwelveHour(false), "12:00:00 pm"},
      {"one o'clock", At(13, 0, 0), TwelveHour(false), "1:00:00 pm"},
      {"before midnight, 12-hour", At(23, 59, 59), TwelveHour(false), "11:59:59 pm"},
      {"midnight, 12-hour", At(0, 0, 1), TwelveHour(false), "12:00:01 am"},
      {"marker first, afternoon", At(13, 4, 5), TwelveHour(true), "pm 1:04:05"},
      {"marker first, morning", At(9, 4, 5), TwelveHour(true), "am 9:04:05"},
      {"marker first ignored on a 24-hour clock", At(13, 4, 5),
       [] {
         // Built in place because no builder puts marker_first on a 24-hour format. That clock
         // writes no day half, so the position must have no effect.
         TimeFormat format = TwentyFourHour();
         format.marker_first = true;
         return format;
       }(),
       "13:04:05"},
      {"leading zero, 24-hour", At(9, 5, 7), WithLeadingZero(TwentyFourHour()), "09:05:07"},
      {"leading zero at midnight", 0, WithLeadingZero(TwentyFourHour()), "00:00:00"},
      {"leading zero, 12-hour", At(13, 0, 0), WithLeadingZero(TwelveHour(false)), "01:00:00 pm"},
      {"leading zero kept off two-digit hours", At(22, 0, 0), WithLeadingZero(TwelveHour(false)),
       "10:00:00 pm"},
      {"other separator", At(14, 5, 9), WithSeparator(TwentyFourHour(), '.'), "14.05.09"},
      {"regional day halves", At(18, 30, 0), WithDayHalves(TwelveHour(true), "vorm.", "nachm."),
       "nachm. 6:30:00"},
      {"empty day half", At(6, 30, 0), WithDayHalves(TwelveHour(false), "", ""), "6:30:00 "},
      {"longest day half last", At(22, 0, 0),
       WithDayHalves(WithLeadingZero(TwelveHour(false)), "", kLongestDayHalf), "10:00:00 " + kLongestDayHalf},
      {"longest day half first", At(1, 0, 0), WithDayHalves(TwelveHour(true), kLongestDayHalf, ""),
       kLongestDayHalf + " 1:00:00"},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LongTimeText text = FormatTimeOfDay(c.instant, c.format);
    EXPECT_EQ(text.view(), c.text);
    // This comparison ends at the first zero, so together with the view check it proves that the
    // terminating zero stands exactly where the view ends.
    EXPECT_STREQ(text.c_str(), c.text.c_str());
  }
}

// Reads a fixed instant and counts the readings.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(Instant now) : now_(now) {}
  Instant Now() noexcept override {
    // The clock stands still, so a second reading would leave the line's text unchanged; this
    // count is what reveals it.
    ++readings_;
    return now_;
  }
  int readings() const { return readings_; }

 private:
  Instant now_;
  int readings_ = 0;
};

// The inputs of one BuildStatusLine call and the line they must give. The state lists the flag,
// the start time and the stop time: {true, At(14, 6, 0), At(14, 5, 0)} yields Flag=-1,
// StartTime=14:06:00 and StopTime=14:05:00.
struct LineCase {
  const char* name;
  std::int32_t sum_speed;
  GovernorSettings settings;
  GovernorState state;
  TimeFormat format;
  Instant now;
  std::string line;
};

// The numbers appear in the line as StartForTime=60, SpeedMin=5 and Delay=10, which is not the
// order the line writes them in. The last member does not appear in the line.
const GovernorSettings kDefaultsWithDebugInfo{60, 5, 10, true};

// The flag is written as -1 when set and 0 when clear. Times that are still zero are written like
// others, as 0:00:00 or 12:00:00 am. Sum and settings are printed as they are, without clamping,
// down to -2147483648; the last row makes each field as long as it can get, to fill the line's
// buffer the most.
TEST(BuildStatusLine, ShowsTheRunAndTheSettingsWithAFreshReading) {
  const LineCase cases[] = {
      {"stop at 14:05",
       3120,
       kDefaultsWithDebugInfo,
       {true, At(14, 6, 0), At(14, 5, 0)},
       TwentyFourHour(),
       At(14, 5, 0, 3),
       "SumSpeed=3120 Flag=-1 SpeedMin=5 StartTime=14:06:00 StartForTime=60 Delay=10 StopTime=14:05:00 "
       "*Time*=14:05:00"},
      {"before the first stop, 24-hour",
       0,
       kDefaultsWithDebugInfo,
       {},
       TwentyFourHour(),
       At(9, 30, 0),
       "SumSpeed=0 Flag=0 SpeedMin=5 StartTime=0:00:00 StartForTime=60 Delay=10 StopTime=0:00:00 "
       "*Time*=9:30:00"},
      {"before the first stop, defaults",
       0,
       kDefaultsWithDebugInfo,
       {},
       Defaults(),
       At(21, 30, 0),
       "SumSpeed=0 Flag=0 SpeedMin=5 StartTime=12:00:00 am StartForTime=60 Delay=10 StopTime=12:00:00 am "
       "*Time*=9:30:00 pm"},
      {"restart past midnight",
       4000,
       kDefaultsWithDebugInfo,
       {true, AddSeconds(At(23, 59, 30), 60), At(23, 59, 30)},
       TwentyFourHour(),
       At(23, 59, 45),
       "SumSpeed=4000 Flag=-1 SpeedMin=5 StartTime=0:00:30 StartForTime=60 Delay=10 StopTime=23:59:30 "
       "*Time*=23:59:45"},
      {"negative sum, other settings",
       -17,
       {100, 1, 37, true},
       {false, At(8, 1, 2), At(8, 0, 2)},
       WithLeadingZero(WithSeparator(TwentyFourHour(), '.')),
       At(8, 2, 3),
       "SumSpeed=-17 Flag=0 SpeedMin=1 StartTime=08.01.02 StartForTime=100 Delay=37 StopTime=08.00.02 "
       "*Time*=08.02.03"},
      {"settings outside the slider range",
       2147483647,
       {-1, -2147483647 - 1, 0, true},
       {},
       TwentyFourHour(),
       0,
       "SumSpeed=2147483647 Flag=0 SpeedMin=-2147483648 StartTime=0:00:00 StartForTime=-1 Delay=0 "
       "StopTime=0:00:00 *Time*=0:00:00"},
      {"the longest text of every field",
       INT_MIN,
       {INT_MIN, INT_MIN, INT_MIN, true},
       {true, At(22, 0, 0), At(23, 0, 0)},
       WithDayHalves(WithLeadingZero(TwelveHour(false)), "", kLongestDayHalf),
       At(21, 0, 0),
       "SumSpeed=-2147483648 Flag=-1 SpeedMin=-2147483648 StartTime=10:00:00 " + kLongestDayHalf +
           " StartForTime=-2147483648 Delay=-2147483648 StopTime=11:00:00 " + kLongestDayHalf +
           " *Time*=09:00:00 " + kLongestDayHalf},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new clock for each row, so that the count of readings starts at zero.
    FixedClock clock(c.now);
    const StatusLineText line = BuildStatusLine(c.sum_speed, c.settings, c.state, c.format, clock);
    EXPECT_EQ(line.view(), c.line);
    EXPECT_STREQ(line.c_str(), c.line.c_str());
    EXPECT_EQ(clock.readings(), 1);
  }
}

// An absent text and an empty one differ: an absent clock text gives the default, while an empty
// one is read as 0. For the day halves, absent gives "am" and "pm", and empty stays empty.
struct LocaleCase {
  const char* name;
  LocaleTimeTexts texts;
  TimeFormat format;
};

// Takes a value for every member, in the order of declaration, so that no expectation leans on
// TimeFormat's own defaults.
TimeFormat Format(bool leading_zero, bool twelve_hour, bool marker_first, char separator,
                  std::string_view morning, std::string_view afternoon) {
  return {leading_zero, twelve_hour, marker_first, separator, DayHalfText(morning), DayHalfText(afternoon)};
}

// Puts the whole format into one string, so that one comparison covers it and a mismatch prints
// all items side by side. A new member of TimeFormat has to be added here, or the test would not
// notice it.
std::string Describe(const TimeFormat& f) {
  return std::string("leading_zero=") + (f.leading_zero ? "1" : "0") +
         " twelve_hour=" + (f.twelve_hour ? "1" : "0") + " marker_first=" + (f.marker_first ? "1" : "0") +
         " separator='" + f.separator + "' morning=\"" + std::string(f.morning.view()) + "\" afternoon=\"" +
         std::string(f.afternoon.view()) + "\"";
}

// The first three texts are leading zero, 24-hour clock and marker first. Each is read as an
// integer and sets its item unless it is 0: "-1" counts as set, "$0" as clear, and "1 " is no
// number because of its trailing blank, so it counts as 0. The marker position is taken over on a
// 12-hour clock only.
TEST(TimeFormatFromLocale, ReadsEachItemOrTakesItsDefault) {
  const auto none = std::nullopt;
  const LocaleCase cases[] = {
      {"nothing readable", {}, Format(false, true, false, ':', "am", "pm")},
      {"24-hour with leading zero", {"1", "1", "0", ":", "", ""}, Format(true, false, false, ':', "", "")},
      {"12-hour, marker last", {"0", "0", "0", ":", "AM", "PM"}, Format(false, true, false, ':', "AM", "PM")},
      {"12-hour, marker first", {"0", "0", "1", ".", "AM", "PM"}, Format(false, true, true, '.', "AM", "PM")},
      {"marker position ignored on a 24-hour clock",
       {"0", "1", "1", ":", none, none},
       Format(false, false, false, ':', "am", "pm")},
      {"marker position read on the default clock",
       {none, none, "1", none, none, none},
       Format(false, true, true, ':', "am", "pm")},
      {"any other number sets the item",
       {"2", "-1", "7", ":", none, none},
       Format(true, false, false, ':', "am", "pm")},
      {"numbers read like integer settings",
       {"  1", "$0", "0x1", ":", none, none},
       Format(true, true, true, ':', "am", "pm")},
      {"non-numbers count as 0",
       {"yes", "24", "first", ":", none, none},
       Format(false, false, false, ':', "am", "pm")},
      {"non-numbers count as 0 on a 12-hour clock",
       {"1 ", "on", "x", ":", none, none},
       Format(false, true, false, ':', "am", "pm")},
      {"empty numeric texts count as 0",
       {"", "", "", ":", none, none},
       Format(false, true, false, ':', "am", "pm")},
      {"first character of the separator",
       {none, "1", none, ".:", none, none},
       Format(false, false, false, '.', "am", "pm")},
      {"empty separator keeps the colon",
       {none, "1", none, "", none, none},
       Format(false, false, false, ':', "am", "pm")},
      {"day halves as given",
       {none, none, none, none, " vorm. ", "nachm."},
       Format(false, true, false, ':', " vorm. ", "nachm.")},
      {"a day half too long to hold counts as unread",
       {none, none, none, none, kTooLongDayHalf, kLongestDayHalf},
       Format(false, true, false, ':', "am", kLongestDayHalf)},
  };
  for (const LocaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(TimeFormatFromLocale(c.texts)), Describe(c.format));
  }
}

}  // namespace
}  // namespace vex
