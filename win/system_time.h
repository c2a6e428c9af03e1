// Windows clock readings as instants (core/instant.h).
#pragma once

#include <windows.h>

#include "core/instant.h"

namespace vex {

Instant InstantOf(const SYSTEMTIME& time) noexcept;

}  // namespace vex
