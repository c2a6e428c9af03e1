#include "plugin/locale_time.h"

#include <windows.h>

#include <optional>
#include <string_view>

namespace vex {
namespace {

// One regional setting of the thread's locale, in the system's ANSI code page like
// the status line itself (not the locale's own). Windows keeps every item of the
// long time format far shorter than this; a text that does not fit counts as one
// that cannot be read.
class LocaleText {
 public:
  LocaleText(LCID locale, LCTYPE item) noexcept
      : length_(GetLocaleInfoA(locale, item | LOCALE_USE_CP_ACP, text_, sizeof text_)) {}

  std::optional<std::string_view> view() const noexcept {
    if (length_ <= 0) return std::nullopt;
    return std::string_view(text_, static_cast<std::size_t>(length_ - 1));  // without the zero
  }

 private:
  char text_[80];
  int length_;
};

}  // namespace

TimeFormat ReadLongTimeFormat() noexcept {
  const LCID locale = GetThreadLocale();
  const LocaleText leading_zero(locale, LOCALE_ITLZERO);
  const LocaleText clock(locale, LOCALE_ITIME);
  const LocaleText separator(locale, LOCALE_STIME);
  const LocaleText morning(locale, LOCALE_S1159);
  const LocaleText afternoon(locale, LOCALE_S2359);
  LocaleTimeTexts texts;
  texts.leading_zero = leading_zero.view();
  texts.clock = clock.view();
  texts.separator = separator.view();
  texts.morning = morning.view();
  texts.afternoon = afternoon.view();
  // The marker's place matters on a 12-hour clock only, and only then is it read.
  if (!TimeFormatFromLocale(texts).twelve_hour) return TimeFormatFromLocale(texts);
  const LocaleText marker_position(locale, LOCALE_ITIMEMARKPOSN);
  texts.marker_position = marker_position.view();
  return TimeFormatFromLocale(texts);
}

}  // namespace vex
