#include "plugin/locale_time.h"

namespace vex {

TimeFormat ReadLongTimeFormat() { return TimeFormat{}; }

}  // namespace vex
