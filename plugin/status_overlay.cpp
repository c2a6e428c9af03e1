#include "plugin/status_overlay.h"

#include <windows.h>

namespace vex {

void ShowStatusLine(StatusOverlay& overlay, Clock& clock, std::int32_t sum_speed,
                    const GovernorSettings& settings, const GovernorState& state) noexcept {
  overlay.line = BuildStatusLine(sum_speed, settings, state, overlay.time_format, clock);
  // The context's own font, colours and alignment apply; the result is not looked at.
  TextOutA(overlay.screen.get(), 0, 0, overlay.line.c_str(), static_cast<int>(overlay.line.size()));
}

}  // namespace vex
