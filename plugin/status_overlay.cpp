#include "plugin/status_overlay.h"

#include <windows.h>

#include "core/status_line.h"
#include "plugin/clock.h"
#include "plugin/module_state.h"

namespace vex {

void ShowStatusLine(std::int32_t sum_speed) noexcept {
  ModuleState& module = Module();
  LocalClock clock;
  module.status_line = BuildStatusLine(sum_speed, module.settings, module.state, module.time_format, clock);
  // The context's own font, colours and alignment apply; the result is not looked at.
  TextOutA(module.screen.get(), 0, 0, module.status_line.c_str(), static_cast<int>(module.status_line.size()));
}

}  // namespace vex
