// The debug status line and the long time format it uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/governor.h"
#include "core/instant.h"

namespace vex {

// The regional long time format, as the status line uses it.
struct TimeFormat {
  bool leading_zero = false;  // hours as two digits
  bool twelve_hour = true;    // 12-hour clock with a day-half marker
  bool marker_first = false;  // the marker before the time (12-hour clock only)
  char separator = ':';
  std::string morning = "am";
  std::string afternoon = "pm";
};

// The regional texts as read from the system; one that could not be read is
// std::nullopt and takes the default of TimeFormat. An empty text was read.
struct LocaleTimeTexts {
  std::optional<std::string> leading_zero;     // LOCALE_ITLZERO
  std::optional<std::string> clock;            // LOCALE_ITIME
  std::optional<std::string> marker_position;  // LOCALE_ITIMEMARKPOSN, used for a 12-hour clock
  std::optional<std::string> separator;        // LOCALE_STIME
  std::optional<std::string> morning;          // LOCALE_S1159
  std::optional<std::string> afternoon;        // LOCALE_S2359
};

// The numeric items count as 0 when their text is not a whole number; an empty
// separator text keeps ':'.
TimeFormat TimeFormatFromLocale(const LocaleTimeTexts& texts);

// The time of day of an instant in the long time format; milliseconds are dropped.
std::string FormatTimeOfDay(Instant instant, const TimeFormat& format);

// "SumSpeed=... Flag=... SpeedMin=... StartTime=... StartForTime=... Delay=...
// StopTime=... *Time*=...", the last value read from `clock` after the others are
// formatted.
std::string BuildStatusLine(std::int32_t sum_speed, const GovernorSettings& settings,
                            const GovernorState& state, const TimeFormat& format, Clock& clock);

}  // namespace vex
