// The real Vexlorin.dll, loaded as a host loads it, fresh for each test.
#pragma once

#include <windows.h>

#include "abi/ZVPluginIntf.h"
#include "win/unique.h"

namespace vextest {

// Loads the DLL beside the test program; unloading it at the end gives the next
// test a module whose state is zero again.
class PluginModule {
 public:
  PluginModule();

  HMODULE handle() const { return module_.get(); }
  // A new object through the export, with its one reference.
  IZVAddIn* Register() const;
  RegisterPlugInProc export_function() const { return register_; }

 private:
  vex::unique_hmodule module_;
  RegisterPlugInProc register_;
};

}  // namespace vextest
