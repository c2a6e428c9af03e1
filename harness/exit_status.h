// The exit statuses of zvhost, of its validator and of the process of each check,
// one meaning each, as `zvhost --help`, `zvhost validate --help` and the README give
// them. A script that runs them tells by the status alone what kind of end it was.
#pragma once

namespace vex {

// All that was asked for was done: a replay without a failure from the plug-in, every
// check passed (or was skipped), a check's verdict written (by the check's process),
// the help text.
inline constexpr int kExitOk = 0;
// The plug-in failed: a check failed, or a failure came out of the plug-in during a
// replay.
inline constexpr int kExitFailed = 1;
// Nothing could be run: a wrong command line, no such file, a file that cannot be
// read or written, no 32-bit DLL, no plug-in, an attach that the plug-in refused.
inline constexpr int kExitCannotRun = 2;
// An exception that nothing caught ended the program, which told it in one line
// (zvhost) or in its verdict (a check's process).
inline constexpr int kExitCrashed = 3;
// A call into the plug-in did not return within its time, and the process was ended
// for it.
inline constexpr int kExitHung = 4;

}  // namespace vex
