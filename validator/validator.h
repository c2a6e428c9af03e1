// `zvhost validate PLUGIN.dll`: every check of the interface's rules, each in a
// process of its own, run against any plug-in.
#pragma once

#include "validator/options.h"

namespace vex::validate {

// 0 when every check passed or was skipped, 1 when one failed, 2 when there was
// nothing to validate.
int RunValidator(const ValidateOptions& options);

}  // namespace vex::validate
