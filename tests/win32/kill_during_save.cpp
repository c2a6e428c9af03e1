// Not a test of its own: settings_crash_tests starts it once per kill point, in a
// folder of its own. It attaches the plug-in there (loading the folder's settings
// file), plans its own end at one file call of a save, and saves through the dialog's
// OK with every slider at one end, as a user would.
//
//   kill_during_save AT before|after home|end
//
// AT counts the save's file calls from 1; 0 plans no kill. Exits with
// kKilledExitCode when the kill came, kExitOk when the save was done first,
// kExitFailed when it failed.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "attached_plugin.h"
#include "dialog_driver.h"
#include "fault_injector.h"
#include "harness/exit_status.h"

int main(int argc, char** argv) {
  using namespace vextest;
  if (argc != 4) {
    std::cerr << "usage: kill_during_save AT before|after home|end\n";
    return vex::kExitCannotRun;
  }
  const int at = std::atoi(argv[1]);
  const Fault fault = std::strcmp(argv[2], "before") == 0 ? Fault::KillBefore : Fault::KillAfter;
  const UINT key = std::strcmp(argv[3], "home") == 0 ? VK_HOME : VK_END;
  AttachedPlugin p;
  p.Attach();
  FaultInjector kill(p.library.module(), {kFileCalls, at, fault, 0});
  return SaveSlidersAt(p.plugin, key) ? vex::kExitFailed : vex::kExitOk;
}
