// The debug status line: built from the governor's state and drawn on the screen.
#pragma once

#include <cstdint>

namespace vex {

// Rebuilds the module's status line for this run and draws it at the screen's
// top-left corner. Needs no memory.
void ShowStatusLine(std::int32_t sum_speed) noexcept;

}  // namespace vex
