// The plug-in's DLL as zvhost and the tests find and open it.
#pragma once

#include <windows.h>

#include <string>

#include "abi/ZVPluginIntf.h"

namespace vex {

// The directory of the running program, with its closing backslash.
std::wstring ProgramDirectory();

// Vexlorin.dll in the directory of the running program, where the build puts it
// beside zvhost, the tests and the benchmark.
std::wstring PlugInBesideProgram();

// The module's RegisterPlugIn export; null when it has none.
RegisterPlugInProc RegisterPlugInOf(HMODULE module);

}  // namespace vex
