#include "win/system_time.h"

namespace vex {
namespace {

constexpr ULONGLONG kFileTimeStepsPerMillisecond = 10'000;

}  // namespace

Instant InstantOf(const SYSTEMTIME& t) noexcept {
  return InstantFromCivil({t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds});
}

SYSTEMTIME SystemTimeOf(Instant instant) noexcept {
  ULARGE_INTEGER steps;
  steps.QuadPart = static_cast<ULONGLONG>(instant) * kFileTimeStepsPerMillisecond;
  const FILETIME file_time{steps.LowPart, steps.HighPart};
  SYSTEMTIME time{};
  FileTimeToSystemTime(&file_time, &time);
  return time;
}

}  // namespace vex
