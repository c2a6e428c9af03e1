// The long time format of the thread's regional settings.
#pragma once

#include "core/status_line.h"

namespace vex {

// Needs no memory: a setting that cannot be read takes its default.
TimeFormat ReadLongTimeFormat() noexcept;

}  // namespace vex
