// TZVTestPlugIn, the plug-in object behind IZVAddIn.
#pragma once

#include "abi/ZVPluginIntf.h"

namespace vex {

// A new object with count 0, owned by nobody until its first AddRef. Throws
// std::bad_alloc when it cannot be made.
IZVAddIn* CreatePlugIn();

}  // namespace vex
