// The process of one check: `zvhost validate-one NAME CYCLES PLUGIN [--events N]
// [--timeout S]`, started by the validator with its standard output and error on
// the check's log file, in a folder of its own that is also its %TEMP%. It runs the
// check and writes the verdict as the log's last line; a crash or abort in the
// plug-in becomes that verdict too, with where it happened.
#pragma once

#include <string>
#include <vector>

namespace vex::validate {

inline constexpr char kCheckProcessCommand[] = "validate-one";

// The log's line of a check that ends its process with the plug-in still loaded,
// after its verdict: what happens then is the plug-in's DllMain at the exit.
inline constexpr char kExitLine[] = "call DllMain at the process's exit, the plug-in still loaded";

struct Outcome;
// The verdict line; a later one takes the place of an earlier.
void WriteVerdict(const Outcome& outcome);

int RunCheckProcess(const std::vector<std::string>& arguments);

}  // namespace vex::validate
