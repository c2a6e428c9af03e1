// As root, Wine opens a read-only file for writing; Windows refuses with
// ERROR_ACCESS_DENIED. While a ReadOnlySettingsFile lives, the module's CreateFileW
// refuses to open "Vexlorin.ini" for writing, in any folder, as Windows does when the
// file is read-only; every other open is passed on.
#pragma once

#include <windows.h>

#include "harness/import_patch.h"

namespace vextest {

class ReadOnlySettingsFile {
 public:
  explicit ReadOnlySettingsFile(HMODULE module);

 private:
  vex::ImportPatch patch_;
};

}  // namespace vextest
