// `zvhost validate PLUGIN.dll`: every check of a table, each in a process of its
// own (check_protocol.h), run against any plug-in.
#pragma once

#include "validation/check_info.h"
#include "validation/options.h"

namespace vex::validate {

// 0 when every check passed or was skipped, 1 when one failed, 2 when there was
// nothing to validate.
int RunValidator(const ValidateOptions& options, const CheckTable& checks);

}  // namespace vex::validate
