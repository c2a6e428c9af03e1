// The debug status line and the long time format it uses.
#pragma once

#include <cstdint>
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

// The regional texts as read from the system; a missing one is nullptr-like
// (`has_*` false) and takes the default of TimeFormat.
struct LocaleTimeTexts {
  const char* leading_zero = nullptr;     // LOCALE_ITLZERO
  const char* clock = nullptr;            // LOCALE_ITIME
  const char* marker_position = nullptr;  // LOCALE_ITIMEMARKPOSN, read for a 12-hour clock
  const char* separator = nullptr;        // LOCALE_STIME
  const char* morning = nullptr;          // LOCALE_S1159
  const char* afternoon = nullptr;        // LOCALE_S2359
};

TimeFormat TimeFormatFromLocale(const LocaleTimeTexts& texts);

// The time of day of an instant in the long time format; milliseconds are dropped.
std::string FormatTimeOfDay(Instant instant, const TimeFormat& format);

// "SumSpeed=... Flag=... SpeedMin=... StartTime=... StartForTime=... Delay=...
// StopTime=... *Time*=...", the last value read from `clock` after the others are
// formatted.
std::string BuildStatusLine(std::int32_t sum_speed, const GovernorSettings& settings,
                            const GovernorState& state, const TimeFormat& format, Clock& clock);

}  // namespace vex
