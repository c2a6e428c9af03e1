// The process of one check: `zvhost validate-one NAME CYCLES PLUGIN`, started by
// the validator with its standard output and error on the check's log file. It runs
// the check and writes the verdict as the log's last line; a crash or abort in the
// plug-in becomes that verdict too, with where it happened.
#pragma once

#include <string>
#include <vector>

namespace vex::validate {

inline constexpr char kCheckProcessCommand[] = "validate-one";

int RunCheckProcess(const std::vector<std::string>& arguments);

}  // namespace vex::validate
