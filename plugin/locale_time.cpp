#include "plugin/locale_time.h"

#include <windows.h>

#include <optional>
#include <string>

namespace vex {
namespace {

// One regional setting of the thread's locale, in the system's ANSI code page like
// the status line itself (not the locale's own), or nothing when it cannot be read.
std::optional<std::string> LocaleText(LCID locale, LCTYPE item) {
  const int size = GetLocaleInfoA(locale, item | LOCALE_USE_CP_ACP, nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  const int written = GetLocaleInfoA(locale, item | LOCALE_USE_CP_ACP, text.data(), size);
  if (written <= 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(written - 1));  // without the terminating zero
  return text;
}

}  // namespace

TimeFormat ReadLongTimeFormat() {
  const LCID locale = GetThreadLocale();
  LocaleTimeTexts texts;
  texts.leading_zero = LocaleText(locale, LOCALE_ITLZERO);
  texts.clock = LocaleText(locale, LOCALE_ITIME);
  texts.separator = LocaleText(locale, LOCALE_STIME);
  texts.morning = LocaleText(locale, LOCALE_S1159);
  texts.afternoon = LocaleText(locale, LOCALE_S2359);
  // The marker's place matters on a 12-hour clock only, and only then is it read.
  if (TimeFormatFromLocale(texts).twelve_hour) texts.marker_position = LocaleText(locale, LOCALE_ITIMEMARKPOSN);
  return TimeFormatFromLocale(texts);
}

}  // namespace vex
