/*
 * Turns millisecond instants into Windows calendar fields and fixed-width text, and reads the
 * local clock as an instant.
 */
#include "host/local_time.h"

#include <cstdio>

namespace vex::zvhost {

namespace {

constexpr ULONGLONG kFileTimeStepsPerMillisecond = 10'000;

}  // namespace

SYSTEMTIME SystemTimeOf(Instant instant) {
  ULARGE_INTEGER steps;
  // A FILETIME step is 100 ns, so one millisecond is 10,000 steps: instant 1,000 becomes
  // 10,000,000 steps, one second.
  steps.QuadPart = static_cast<ULONGLONG>(instant) * kFileTimeStepsPerMillisecond;
  const FILETIME file_time{steps.LowPart, steps.HighPart};
  SYSTEMTIME time{};
  FileTimeToSystemTime(&file_time, &time);
  return time;
}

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
  // Skips the ten characters of the date and the space after it.
  return DateTimeText(instant).substr(11);
}

}  // namespace vex::zvhost
