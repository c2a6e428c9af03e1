// A plug-in's DLL loaded as a host loads it, with the export that makes its objects:
// what zvhost, the tests and the benchmarks hold while they drive a plug-in. (The
// validator loads the plug-in under its own watch: validation/probed_plugin.h.)
#pragma once

#include <windows.h>

#include <string>

#include "abi/ZVPluginIntf.h"
#include "win/unique.h"

namespace vex {

// The directory of the running program, with its closing backslash.
std::wstring ProgramDirectory();

// Vexlorin.dll in the directory of the running program, where the build puts it
// beside zvhost, the tests and the benchmarks.
std::wstring PluginBesideProgram();

// The module's RegisterPlugIn export; null when it has none.
RegisterPlugInProc RegisterPlugInOf(HMODULE module);

class PluginLibrary {
 public:
  // Loads the DLL and finds its export. Throws std::runtime_error with a one-line
  // reason: a folder, no such file, not a 32-bit DLL, no RegisterPlugIn.
  explicit PluginLibrary(const std::wstring& path = PluginBesideProgram());

  HMODULE module() const noexcept { return module_.get(); }
  RegisterPlugInProc register_plugin() const noexcept { return register_; }
  // A new object through the export, with its one reference for the caller; null
  // when the export hands back none. Objects must be released before the library.
  IZVAddIn* NewObject() const;

 private:
  unique_hmodule module_;
  RegisterPlugInProc register_ = nullptr;
};

}  // namespace vex
