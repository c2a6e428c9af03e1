// The command line of `zvhost validate`.
#pragma once

#include <string>
#include <vector>

#include "validation/check_info.h"

namespace vex::validate {

// Enough events that a leak of one object per event stands out of the noise in
// each quarter of the soak, few enough to keep the run quick.
inline constexpr int kDefaultEvents = 1000;

struct ValidateOptions {
  std::string plugin;             // the DLL to validate
  std::vector<std::string> only;  // run just these checks
  std::vector<std::string> skip;  // leave these out
  std::string log;                // the full log, or empty
  int cycles = 20;                // reload cycles
  int event_limit = 16;           // milliseconds an event against 100 downloads may take
  int events = kDefaultEvents;    // soak events
  int timeout = 30;               // seconds a check may take (the reload check more)
  int jobs = 0;                   // checks at once; 0: one per processor
  bool list = false;
  bool help = false;
};

// The names --only and --skip take are those of `checks`. Throws UsageError.
ValidateOptions ParseValidateOptions(const std::vector<std::string>& arguments, const CheckTable& checks);

extern const char kValidateHelp[];

}  // namespace vex::validate
