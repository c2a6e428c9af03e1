/*
 * Turns a SYSTEMTIME into an Instant through InstantFromCivil, leaving out wDayOfWeek.
 */
#include "win/system_time.h"

namespace vex {

Instant InstantOf(const SYSTEMTIME& t) noexcept {
  return InstantFromCivil({t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds});
}

}  // namespace vex
