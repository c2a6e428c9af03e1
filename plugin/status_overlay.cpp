#include "plugin/status_overlay.h"

#include "core/status_line.h"
#include "plugin/clock.h"
#include "plugin/module_state.h"

namespace vex {

void ShowStatusLine(std::int32_t sum_speed) {
  ModuleState& module = Module();
  LocalClock clock;
  module.status_line = BuildStatusLine(sum_speed, module.settings, module.state, module.time_format, clock);
  module.screen.Draw(module.status_line);
}

}  // namespace vex
