// The three settings that the settings file keeps, one to a line, and their defaults.
#pragma once

#include <cstdint>

namespace vex {

// In the order of the file's lines. The names are the module's variables as the
// status line labels them.
struct StoredSettings {
  std::int32_t StartForTime = 0;  // seconds from a stop to the restart
  std::int32_t SpeedMin = 0;      // thousands of the host's speed unit
  std::int32_t Delay = 0;         // seconds after a planned restart without a stop
};

// The settings in force when there is no settings file.
inline constexpr StoredSettings kDefaultSettings{60, 5, 10};

}  // namespace vex
