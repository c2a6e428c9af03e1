// The local wall clock.
#pragma once

#include "core/instant.h"

namespace vex {

// Reads GetLocalTime afresh: local time in whole milliseconds, date included.
Instant CurrentTimeOfDay() noexcept;

class LocalClock final : public Clock {
 public:
  Instant Now() override { return CurrentTimeOfDay(); }
};

}  // namespace vex
