// The command line of `zvhost validate`.
#pragma once

#include <string>
#include <vector>

namespace vex::validate {

struct ValidateOptions {
  std::string plugin;             // the DLL to validate
  std::vector<std::string> only;  // run just these checks
  std::vector<std::string> skip;  // leave these out
  std::string log;                // the full log, or empty
  int cycles = 20;                // reload cycles
  int event_limit = 16;           // milliseconds an event against 100 downloads may take
  int timeout = 30;               // seconds a check may take (the reload check more)
  int jobs = 0;                   // checks at once; 0: one per processor
  bool list = false;
  bool help = false;
};

// Throws UsageError.
ValidateOptions ParseValidateOptions(const std::vector<std::string>& arguments);

extern const char kValidateHelp[];

}  // namespace vex::validate
