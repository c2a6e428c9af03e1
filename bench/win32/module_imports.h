// What a loaded module imports, read from its import directory: the DLLs it names and
// the functions it takes from them by name.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace vexbench {

struct ModuleImports {
  std::vector<std::string> dlls;       // in the order of the import directory
  std::vector<std::string> functions;  // by name; imports by ordinal have none
};

ModuleImports ImportsOf(HMODULE module);

}  // namespace vexbench
