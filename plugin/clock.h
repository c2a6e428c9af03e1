// The local wall clock.
#pragma once

#include "core/instant.h"

namespace vex {

// Reads GetLocalTime afresh: local time in whole milliseconds, date included.
Instant ReadLocalClock() noexcept;

class LocalClock final : public Clock {
 public:
  Instant Now() noexcept override { return ReadLocalClock(); }
};

}  // namespace vex
