// The process of one check: `zvhost validate-one NAME CYCLES PLUGIN [--events N]
// [--timeout S] [--event-limit MS]`, started by the validator with its standard output
// and error on the check's log file, in a folder of its own that is also its %TEMP%.
// It runs the check and writes the verdict as the log's last line; a crash or abort in the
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

struct Outcome;
// The log's last line for an outcome, made ahead of the moment EndCheckNow writes it.
std::string VerdictLine(const Outcome& outcome);
// Writes the verdict line and ends the check's process at once, from any of its
// threads, making nothing and running nothing more of any DLL: for after a fault that
// may have left a lock of the system's held by a frame that is gone (a stack
// overflow inside the heap).
[[noreturn]] void EndCheckNow(const std::string& verdict_line);

}  // namespace vex::validate
