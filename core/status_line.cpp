#include "core/status_line.h"

#include "core/text.h"

namespace vex {
namespace {

constexpr std::int64_t kMillisecondsPerHour = 3'600'000;
constexpr std::int64_t kMillisecondsPerMinute = 60'000;
constexpr std::int64_t kMillisecondsPerSecond = 1'000;

// The regional numeric items are flags written as numbers; a text that is not a
// number reads as 0, the same as a written "0".
bool NumericItemIsSet(const std::optional<std::string>& text, bool missing) {
  if (!text) return missing;
  return TryTextToInteger(*text).value_or(0) != 0;
}

char SeparatorFrom(const std::optional<std::string>& text) {
  if (!text || text->empty()) return ':';
  return text->front();
}

std::string TwoDigits(std::int64_t value) {
  return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

// The hour as the clock shows it: 0 to 23, or 12, 1 to 11 on a 12-hour clock.
std::int64_t DisplayedHour(std::int64_t hour, bool twelve_hour) {
  if (!twelve_hour) return hour;
  const std::int64_t half_day_hour = hour % 12;
  return half_day_hour == 0 ? 12 : half_day_hour;
}

std::string HourText(std::int64_t hour, bool leading_zero) {
  if (leading_zero) return TwoDigits(hour);
  return IntegerToText(static_cast<std::int32_t>(hour));
}

const std::string& DayHalfText(std::int64_t hour, const TimeFormat& format) {
  return hour < 12 ? format.morning : format.afternoon;
}

}  // namespace

TimeFormat TimeFormatFromLocale(const LocaleTimeTexts& texts) {
  const TimeFormat defaults;
  TimeFormat format;
  format.leading_zero = NumericItemIsSet(texts.leading_zero, defaults.leading_zero);
  format.twelve_hour = !NumericItemIsSet(texts.clock, !defaults.twelve_hour);
  format.marker_first = format.twelve_hour && NumericItemIsSet(texts.marker_position, defaults.marker_first);
  format.separator = SeparatorFrom(texts.separator);
  format.morning = texts.morning.value_or(defaults.morning);
  format.afternoon = texts.afternoon.value_or(defaults.afternoon);
  return format;
}

std::string FormatTimeOfDay(Instant instant, const TimeFormat& format) {
  const std::int64_t ms = MillisecondOfDay(instant);
  const std::int64_t hour = ms / kMillisecondsPerHour;
  const std::int64_t minute = (ms / kMillisecondsPerMinute) % 60;
  const std::int64_t second = (ms / kMillisecondsPerSecond) % 60;

  std::string text;
  if (format.twelve_hour && format.marker_first) text += DayHalfText(hour, format) + ' ';
  text += HourText(DisplayedHour(hour, format.twelve_hour), format.leading_zero);
  text += format.separator;
  text += TwoDigits(minute);
  text += format.separator;
  text += TwoDigits(second);
  if (format.twelve_hour && !format.marker_first) text += ' ' + DayHalfText(hour, format);
  return text;
}

std::string BuildStatusLine(std::int32_t sum_speed, const GovernorSettings& settings,
                            const GovernorState& state, const TimeFormat& format, Clock& clock) {
  std::string line = "SumSpeed=" + IntegerToText(sum_speed);
  line += " Flag=";
  line += state.Flag ? "-1" : "0";
  line += " SpeedMin=" + IntegerToText(settings.SpeedMin);
  line += " StartTime=" + FormatTimeOfDay(state.StartTime, format);
  line += " StartForTime=" + IntegerToText(settings.StartForTime);
  line += " Delay=" + IntegerToText(settings.Delay);
  line += " StopTime=" + FormatTimeOfDay(state.StopTime, format);
  // The reading of its own, taken last, so that it is as fresh as the line it ends.
  line += " *Time*=" + FormatTimeOfDay(clock.Now(), format);
  return line;
}

}  // namespace vex
