// The process of one check: `zvhost validate-one NAME CYCLES EVENT_LIMIT PLUGIN`, started by
// the validator with its standard output and error on the check's log file. It runs
// the check and writes the verdict as the log's last line; a crash or abort in the
// plug-in becomes that verdict too, with where it happened.
#pragma once

#include <string>
#include <vector>

namespace vex::validate {

inline constexpr char kCheckProcessCommand[] = "validate-one";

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
