#include "plugin/clock.h"

#include <windows.h>

namespace vex {

Instant CurrentTimeOfDay() noexcept {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return InstantFromCivil({now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                           now.wMilliseconds});
}

}  // namespace vex
