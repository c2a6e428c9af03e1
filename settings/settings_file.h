// "Vexlorin.ini" in the current directory: three lines, StartForTime, SpeedMin, Delay.
#pragma once

#include <cstdint>

#include "core/governor.h"

namespace vex {

// Reads the three settings, or applies the defaults 60, 5 and 10 when there is no
// such file. Each setting is stored as soon as its line has converted; a failure
// throws IoError or ConversionError and leaves the later settings as they were.
void LoadSettings(GovernorSettings& settings);

// Stores the three values and writes them to the file. A failure throws; the file
// then keeps its previous content.
void SaveSettings(GovernorSettings& settings, std::int32_t start_for_time, std::int32_t speed_min,
                  std::int32_t delay);

}  // namespace vex
