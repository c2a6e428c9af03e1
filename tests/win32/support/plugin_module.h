// The real Vexlorin.dll, loaded as a host loads it, fresh for each test.
#pragma once

#include <windows.h>

#include <string>

#include "abi/ZVPluginIntf.h"

namespace vextest {

// Loads the DLL beside the test program; unloading it at the end gives the next
// test a module whose state is zero again.
class PluginModule {
 public:
  PluginModule();
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  HMODULE handle() const { return module_; }
  // A new object through the export, with its one reference.
  IZVAddIn* Register() const;
  RegisterPlugInProc export_function() const { return register_; }

 private:
  HMODULE module_;
  RegisterPlugInProc register_;
};

// The directory of the running test program, with a trailing backslash.
std::wstring ProgramDirectory();

}  // namespace vextest
