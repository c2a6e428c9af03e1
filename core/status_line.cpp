/*
 * Turns regional time settings and the governor's state into one line of debug text.
 * TimeFormatFromLocale settles every missing or oversized regional text first, so FormatTimeOfDay
 * can use the resulting TimeFormat without further checks. BuildStatusLine passes that one format
 * to each of its three times and appends labels and values in a fixed order. Nothing is kept
 * between calls.
 */
#include "core/status_line.h"

#include "core/text.h"

namespace vex {
namespace {

constexpr std::int64_t kMillisecondsPerHour = 3'600'000;
constexpr std::int64_t kMillisecondsPerMinute = 60'000;
constexpr std::int64_t kMillisecondsPerSecond = 1'000;

// The regional numeric items are flags written as numbers; a text that is not a
// number reads as 0, the same as a written "0".
bool NumericItemIsSet(const std::optional<std::string_view>& text, bool missing) noexcept {
  if (!text) return missing;
  return TryTextToInteger(*text).value_or(0) != 0;
}

char SeparatorFrom(const std::optional<std::string_view>& text) noexcept {
  // Only the first char is kept, so ". " gives '.'; LongTimeText has room for just one per
  // separator.
  if (!text || text->empty()) return ':';
  return text->front();
}

DayHalfText DayHalfFrom(const std::optional<std::string_view>& text, const DayHalfText& missing) noexcept {
  // The length is tested before the copy, so an oversized text is replaced whole, never cut. An
  // empty text passes and stays empty.
  if (!text || text->size() > DayHalfText::capacity()) return missing;
  return DayHalfText(*text);
}

// The hour as the clock shows it: 0 to 23, or 12, 1 to 11 on a 12-hour clock.
std::int64_t DisplayedHour(std::int64_t hour, bool twelve_hour) noexcept {
  if (!twelve_hour) return hour;
  const std::int64_t half_day_hour = hour % 12;
  return half_day_hour == 0 ? 12 : half_day_hour;
}

template <typename Out>
void AppendTwoDigits(Out& out, std::int64_t value) noexcept {
  // Holds for 0 to 99 only: 7 gives "07", while 100 would put a non-digit first.
  out.Append(static_cast<char>('0' + value / 10));
  out.Append(static_cast<char>('0' + value % 10));
}

// Needs the 0 to 23 hour, since the displayed hour no longer tells morning from afternoon. The
// result refers into `format`.
const DayHalfText& DayHalfOf(std::int64_t hour, const TimeFormat& format) noexcept {
  return hour < 12 ? format.morning : format.afternoon;
}

}  // namespace

TimeFormat TimeFormatFromLocale(const LocaleTimeTexts& texts) noexcept {
  const TimeFormat defaults;
  TimeFormat format;
  format.leading_zero = NumericItemIsSet(texts.leading_zero, defaults.leading_zero);
  // The item is set for a 24-hour clock, the opposite of the field, so both the default and the
  // result are negated: "1" gives false, a missing text gives true.
  format.twelve_hour = !NumericItemIsSet(texts.clock, !defaults.twelve_hour);
  format.marker_first = format.twelve_hour && NumericItemIsSet(texts.marker_position, defaults.marker_first);
  format.separator = SeparatorFrom(texts.separator);
  format.morning = DayHalfFrom(texts.morning, defaults.morning);
  format.afternoon = DayHalfFrom(texts.afternoon, defaults.afternoon);
  return format;
}

LongTimeText FormatTimeOfDay(Instant instant, const TimeFormat& format) noexcept {
  const std::int64_t ms = MillisecondOfDay(instant);
  const std::int64_t hour = ms / kMillisecondsPerHour;
  // 47,105,000 ms is hour 13, minute 785 % 60 = 5 and second 47,105 % 60 = 5, shown as "1:05:05
  // pm" with the default format.
  const std::int64_t minute = (ms / kMillisecondsPerMinute) % 60;
  const std::int64_t second = (ms / kMillisecondsPerSecond) % 60;
  const std::int64_t shown_hour = DisplayedHour(hour, format.twelve_hour);

  LongTimeText text;
  if (format.twelve_hour && format.marker_first) {
    text.Append(DayHalfOf(hour, format).view());
    text.Append(' ');
  }
  if (format.leading_zero) {
    AppendTwoDigits(text, shown_hour);
  } else {
    text.Append(IntegerToText(static_cast<std::int32_t>(shown_hour)).view());
  }
  text.Append(format.separator);
  AppendTwoDigits(text, minute);
  text.Append(format.separator);
  AppendTwoDigits(text, second);
  if (format.twelve_hour && !format.marker_first) {
    text.Append(' ');
    text.Append(DayHalfOf(hour, format).view());
  }
  return text;
}

// StatusLineText's capacity adds up the label lengths used here, so a longer label or a new field
// must be added there too.
StatusLineText BuildStatusLine(std::int32_t sum_speed, const GovernorSettings& settings,
                               const GovernorState& state, const TimeFormat& format, Clock& clock) noexcept {
  StatusLineText line;
  line.Append("SumSpeed=");
  line.Append(IntegerToText(sum_speed).view());
  // "Flag" is the name the line's readers know for an owed restart: -1 while one is.
  line.Append(" Flag=");
  line.Append(state.RestartOwed ? "-1" : "0");
  line.Append(" SpeedMin=");
  line.Append(IntegerToText(settings.SpeedMin).view());
  line.Append(" StartTime=");
  line.Append(FormatTimeOfDay(state.StartTime, format).view());
  line.Append(" StartForTime=");
  line.Append(IntegerToText(settings.StartForTime).view());
  line.Append(" Delay=");
  line.Append(IntegerToText(settings.Delay).view());
  line.Append(" StopTime=");
  line.Append(FormatTimeOfDay(state.StopTime, format).view());
  // The reading of its own, taken last, so that it is as fresh as the line it ends.
  line.Append(" *Time*=");
  line.Append(FormatTimeOfDay(clock.Now(), format).view());
  return line;
}

}  // namespace vex
