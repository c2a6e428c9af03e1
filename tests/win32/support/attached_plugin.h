// A fresh module with one plug-in object, a fake host and the virtual clock: the
// fixture of the governor and settings tests.
#pragma once

#include <string>
#include <vector>

#include "harness/failure_catcher.h"
#include "harness/plugin_library.h"
#include "harness/scripted_host.h"
#include "harness/virtual_clock.h"

namespace vextest {

// The commands an event caused ("StartAll", "StopAll"), in order.
using Commands = std::vector<std::wstring>;
inline const Commands kNone;
inline const Commands kStop{L"StopAll"};
inline const Commands kStart{L"StartAll"};

class AttachedPlugin {
 public:
  AttachedPlugin();  // loads and registers; not yet attached
  ~AttachedPlugin();

  void Attach();
  void Detach();
  void Event();  // one HandleEvent with empty texts
  // One event whose downloads report these speeds; returns the commands it caused.
  Commands EventWithSpeeds(std::vector<long long> speeds);

  vex::PluginLibrary library;
  vex::FailureCatcher failures;
  vex::ScriptedHost host;
  vex::VirtualClock clock;
  IZVAddIn* plugin;
};

// Checks through the governor's behaviour that the module holds these settings
// (StartForTime and SpeedMin positive or SpeedMin 0, Delay 0 or more). Moves the
// clock and the governor's state; returns "" or what differed.
std::string ProbeSettings(AttachedPlugin& p, int start_for_time, int speed_min, int delay);

}  // namespace vextest
