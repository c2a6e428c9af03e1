/*
 * Reads regional settings as ANSI text and switches the thread's locale, reading it back to
 * confirm the switch.
 */
#include "thread_locale.h"

namespace vextest {

std::string LocaleItem(LCID locale, LCTYPE item) {
  char text[128] = {};
  return GetLocaleInfoA(locale, item, text, sizeof text) > 0 ? text : "<unreadable>";
}

ThreadLocale::ThreadLocale(LCID locale) : previous_(GetThreadLocale()) {
  switched_ = SetThreadLocale(locale) && GetThreadLocale() == locale;
}

}  // namespace vextest
