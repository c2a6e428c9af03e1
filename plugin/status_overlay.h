// The debug status line: built from the governor's state and drawn on the screen.
#pragma once

#include <cstdint>

#include "core/governor.h"
#include "core/instant.h"
#include "core/status_line.h"
#include "win/unique.h"

namespace vex {

// What the overlay keeps from one event to the next.
struct StatusOverlay {
  StatusLineText line;      // the line drawn last, in the ANSI code page
  unique_screen_dc screen;  // the whole screen's context, from attach to detach
  TimeFormat time_format;   // read from the regional settings at load
};

// Rebuilds the overlay's line for this run of the governor and draws it at the
// screen's top-left corner; the line's last time is read from `clock`. Needs no
// memory.
void ShowStatusLine(StatusOverlay& overlay, Clock& clock, std::int32_t sum_speed,
                    const GovernorSettings& settings, const GovernorState& state) noexcept;

}  // namespace vex
