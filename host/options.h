// zvhost's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/stored_settings.h"
#include "harness/arguments.h"

namespace vex::zvhost {

struct Options {
  std::string scenario;                    // the scenario file, or empty
  std::string trace;                       // a recorded speed trace for a "what if" replay, or empty
  std::string dll;                         // empty: Vexlorin.dll beside zvhost.exe
  std::string csv;                         // the timeline file, or empty
  std::string ini;                         // a settings file to copy to .\Vexlorin.ini, or empty
  std::optional<StoredSettings> settings;  // to write into the settings file
  bool virtual_clock = false;
  double speed = 3600;  // virtual seconds per real second; 0: as fast as possible
  bool quiet = false;
  bool configure = false;
  bool help = false;

  bool HasReplay() const { return !scenario.empty() || !trace.empty(); }
};

// Throws UsageError.
Options ParseOptions(const std::vector<std::string>& arguments);

extern const char kHelp[];

}  // namespace vex::zvhost
