// A row of the table of checks, with every fact of a check on it, and what a check
// is given to run. The runner, the process of each check and the option parser take
// the table they are given and know no check by name: the rows are the validator's
// (validator/check_table.cpp).
#pragma once

#include <string>
#include <vector>

#include "validation/outcome.h"

namespace vex::validate {

// What one check's process is given, from the validator's command line.
struct CheckContext {
  std::wstring plugin;  // the DLL's full path
  int cycles;           // reload cycles
  int events;           // soak events
  int timeout;          // seconds the check may take
  int event_limit;      // milliseconds an event against 100 downloads may take
};

// What sets a check apart from the others.
enum CheckTrait : unsigned {
  kNoTrait = 0,
  kNeedsDisplay = 1u << 0,  // skipped where Windows cannot show a window
  kRunsAlone = 1u << 1,     // measures time: runs when no other check does
  // A DllMain that hangs at unload fails this check; any other check needs the
  // plug-in unloaded for its verdict, and is skipped then.
  kJudgesUnloadHang = 1u << 2,
};

// Time a check gets beyond --timeout, for work that grows with an option.
struct ExtraTime {
  unsigned per_cycle_ms = 0;  // for each of --cycles
  unsigned per_event_ms = 0;  // for each of --events
};
constexpr ExtraTime PerCycle(unsigned milliseconds) {
  return {milliseconds, 0};
}
constexpr ExtraTime PerEvent(unsigned milliseconds) {
  return {0, milliseconds};
}

struct CheckInfo {
  const char* name;
  const char* summary;  // one line, for --list and the head of the check's log
  Outcome (*run)(const CheckContext&);
  unsigned traits = kNoTrait;
  ExtraTime extra_time = {};

  bool Has(CheckTrait trait) const { return (traits & trait) != 0; }
};

using CheckTable = std::vector<CheckInfo>;

const CheckInfo* FindCheck(const CheckTable& checks, const std::string& name);

}  // namespace vex::validate
