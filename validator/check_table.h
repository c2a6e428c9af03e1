// The validator's checks, in the order they run and are listed: one row a check,
// with every fact of it (check_info.h). A new check is one file of its own, one row
// here and its file's name in CMakeLists.txt.
#pragma once

#include "validation/check_info.h"

namespace vex::validate {

const CheckTable& AllChecks();

}  // namespace vex::validate
