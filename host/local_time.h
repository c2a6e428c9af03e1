// Instants (core/instant.h) as Windows clock readings and as text.
#pragma once

#include <windows.h>

#include <string>

#include "core/instant.h"
#include "win/system_time.h"

namespace vex::zvhost {

// Both count from 1601-01-01, FILETIME's epoch, so the conversion is exact.
SYSTEMTIME SystemTimeOf(Instant instant);

// The local wall clock, as the host itself reads it (never redirected).
Instant LocalNow();

std::string DateTimeText(Instant instant);   // "2026-12-23 14:02:10"
std::string TimeOfDayText(Instant instant);  // "14:02:10"

}  // namespace vex::zvhost
