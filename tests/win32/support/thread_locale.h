// The calling thread's locale, switched for a while: the module reads the long time
// format from the locale of the thread that loads it.
#pragma once

#include <windows.h>

#include <string>

namespace vextest {

inline LCID LocaleOf(LANGID language) {
  return MAKELCID(language, SORT_DEFAULT);
}

// One regional setting as the module reads it: ANSI text from GetLocaleInfoA.
std::string LocaleItem(LCID locale, LCTYPE item);

// The thread's locale from construction to destruction, or until Restore.
class ThreadLocale {
 public:
  explicit ThreadLocale(LCID locale);
  ~ThreadLocale() { Restore(); }
  ThreadLocale(const ThreadLocale&) = delete;
  ThreadLocale& operator=(const ThreadLocale&) = delete;

  void Restore() { SetThreadLocale(previous_); }
  bool switched() const { return switched_; }

 private:
  LCID previous_;
  bool switched_ = false;
};

}  // namespace vextest
