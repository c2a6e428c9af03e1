#include "host/local_time.h"

#include <cstdio>

namespace vex::zvhost {

Instant LocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return InstantOf(now);
}

std::string DateTimeText(Instant instant) {
  const SYSTEMTIME t = SystemTimeOf(instant);
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  return text;
}

std::string TimeOfDayText(Instant instant) {
  return DateTimeText(instant).substr(11);
}

}  // namespace vex::zvhost
