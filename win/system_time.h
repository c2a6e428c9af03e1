// Instants (core/instant.h) as Windows clock readings. Both count from 1601-01-01,
// FILETIME's epoch, so the conversions are exact.
#pragma once

#include <windows.h>

#include "core/instant.h"

namespace vex {

Instant InstantOf(const SYSTEMTIME& time) noexcept;
SYSTEMTIME SystemTimeOf(Instant instant) noexcept;

}  // namespace vex
