// The plug-in as a host loads it: the DLL, its export and one plug-in object.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "abi/ZVPluginIntf.h"
#include "win/unique.h"

namespace vex::zvhost {

class PlugInLibrary {
 public:
  // Loads the DLL and asks RegisterPlugIn for an object. Throws std::runtime_error
  // with a one-line reason: no such file, not a 32-bit DLL, no export, no object.
  explicit PlugInLibrary(const std::wstring& path);

  HMODULE module() const { return module_.get(); }
  IZVAddIn* plugin() const { return plugin_.get(); }

 private:
  unique_hmodule module_;
  unique_com<IZVAddIn> plugin_;  // released before the module goes
};

struct IdentityText {
  const char* label;
  std::wstring text;
};

// The eight identity texts, the description asked for in English.
std::vector<IdentityText> ReadIdentity(IZVAddIn* plugin);

}  // namespace vex::zvhost
