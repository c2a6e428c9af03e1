// `zvhost validate` and the process of each of its checks, `zvhost validate-one`, on
// the validator's table of checks: what zvhost calls.
#pragma once

#include <string>
#include <vector>

#include "validation/check_process.h"
#include "validation/check_protocol.h"
#include "validation/options.h"
#include "validation/runner.h"
#include "validator/check_table.h"

namespace vex::validate {

// Throws UsageError.
inline ValidateOptions ParseValidateOptions(const std::vector<std::string>& arguments) {
  return ParseValidateOptions(arguments, AllChecks());
}

// 0 when every check passed or was skipped, 1 when one failed, 2 when there was
// nothing to validate.
inline int RunValidator(const ValidateOptions& options) {
  return RunValidator(options, AllChecks());
}

// `arguments` are the words after kCheckProcessCommand.
inline int RunCheckProcess(const std::vector<std::string>& arguments) {
  return RunCheckProcess(arguments, AllChecks());
}

}  // namespace vex::validate
