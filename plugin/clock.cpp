/*
 * Turns the system's local time into an Instant, keeping no state.
 */
#include "plugin/clock.h"

#include "win/system_time.h"

namespace vex {

Instant ReadLocalClock() noexcept {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return InstantOf(now);
}

}  // namespace vex
