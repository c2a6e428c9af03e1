// Wine's ReplaceFileW is not one step, so under Wine the module renames over the old
// settings file instead. While an AsOnWindows lives, the module takes Wine for
// Windows: its look for Wine's own export in ntdll finds nothing, and the save takes
// Windows' way, through ReplaceFileW. One at a time.
#pragma once

#include <windows.h>

#include "harness/import_patch.h"

namespace vextest {

class AsOnWindows {
 public:
  explicit AsOnWindows(HMODULE module);

 private:
  vex::ImportPatch patch_;
};

}  // namespace vextest
