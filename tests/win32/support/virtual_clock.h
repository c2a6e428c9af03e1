// The module's clock through its GetLocalTime import; shared with zvhost.
#pragma once

#include "host/virtual_clock.h"

namespace vextest {

using VirtualClock = vex::VirtualClock;

}  // namespace vextest
