// The long time format of the thread's regional settings.
#pragma once

#include "core/status_line.h"

namespace vex {

TimeFormat ReadLongTimeFormat();

}  // namespace vex
