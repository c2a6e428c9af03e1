// As root, Wine opens a read-only file for writing; Windows refuses with
// ERROR_ACCESS_DENIED. While a ReadOnlySettingsFile lives, the module's CreateFileW
// refuses to open a file of that name (by default "Vexlorin.ini") for writing, in any
// folder, as Windows does when the file is read-only, or hidden and opened to be
// overwritten; every other open is passed on. One at a time.
#pragma once

#include <windows.h>

#include "harness/import_patch.h"

namespace vextest {

class ReadOnlySettingsFile {
 public:
  explicit ReadOnlySettingsFile(HMODULE module, const wchar_t* file_name = L"Vexlorin.ini");

 private:
  vex::ImportPatch patch_;
};

}  // namespace vextest
