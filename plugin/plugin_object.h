// PluginObject, the plug-in object behind IZVAddIn.
#pragma once

#include "abi/ZVPluginIntf.h"

namespace vex {

// A new object with count 0, owned by nobody until its first AddRef; null when there
// is no memory for it.
IZVAddIn* CreatePlugin() noexcept;

}  // namespace vex
