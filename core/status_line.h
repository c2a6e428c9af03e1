// The debug status line and the long time format it uses. Both have a bounded
// length and are built in place, without memory of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/fixed_text.h"
#include "core/governor.h"
#include "core/instant.h"

namespace vex {

// Windows allows 15 characters for a day-half text; twice that leaves room for any
// locale a user can make.
using DayHalfText = FixedText<31>;

// The regional long time format, as the status line uses it.
struct TimeFormat {
  bool leading_zero = false;  // hours as two digits
  bool twelve_hour = true;    // 12-hour clock with a day-half marker
  bool marker_first = false;  // the marker before the time (12-hour clock only)
  char separator = ':';
  DayHalfText morning{"am"};
  DayHalfText afternoon{"pm"};
};

// The regional texts as read from the system; one that could not be read is
// std::nullopt and takes the default of TimeFormat. An empty text was read.
struct LocaleTimeTexts {
  std::optional<std::string_view> leading_zero;     // LOCALE_ITLZERO
  std::optional<std::string_view> clock;            // LOCALE_ITIME
  std::optional<std::string_view> marker_position;  // LOCALE_ITIMEMARKPOSN, used for a 12-hour clock
  std::optional<std::string_view> separator;        // LOCALE_STIME
  std::optional<std::string_view> morning;          // LOCALE_S1159
  std::optional<std::string_view> afternoon;        // LOCALE_S2359
};

// The numeric items count as 0 when their text is not a whole number; an empty
// separator text keeps ':'; a day-half text longer than DayHalfText holds counts as
// one that could not be read.
TimeFormat TimeFormatFromLocale(const LocaleTimeTexts& texts) noexcept;

// The time of day of an instant in the long time format; milliseconds are dropped.
// Room for the longest day-half text with its blank, and the eight of "hh:mm:ss".
using LongTimeText = FixedText<DayHalfText::capacity() + 9>;
LongTimeText FormatTimeOfDay(Instant instant, const TimeFormat& format) noexcept;

// "SumSpeed=... Flag=... SpeedMin=... StartTime=... StartForTime=... Delay=...
// StopTime=... *Time*=...", the last value read from `clock` after the others are
// formatted. Room for the longest values of every field.
using StatusLineText = FixedText<9 + 11 + 8 + 10 + 11 + 11 + LongTimeText::capacity() + 14 + 11 + 7 + 11 +
                                 10 + LongTimeText::capacity() + 8 + LongTimeText::capacity()>;
StatusLineText BuildStatusLine(std::int32_t sum_speed, const GovernorSettings& settings,
                               const GovernorState& state, const TimeFormat& format, Clock& clock) noexcept;

}  // namespace vex
