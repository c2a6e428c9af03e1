// The files a module names to the system through its imports: every file it opens or
// creates (kernel32's CreateFile, OpenFile and their kin, the C runtime's fopen, _open
// and theirs), copies or moves to, or writes a profile (an .ini file) into, with the
// full path each name had when it was named. What another program writes beside the
// module is then told from what the module wrote, whose name it gave.
//
// The C runtime a module links dynamically opens its files inside that DLL, through
// its own imports: the module's fopen is watched, not the runtime's CreateFile. A
// statically linked runtime's CreateFile is the module's own import.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "harness/import_watch.h"

namespace vex {

// The full path the file functions make of a name: from the current directory as it
// is now; the name itself when it makes none.
std::wstring FullPathOf(const std::wstring& name);

class FileOpens : public ModuleWatch {
 public:
  // Watches no module yet; one at a time. The names are kept from the first Watch on.
  FileOpens();
  ~FileOpens();
  FileOpens(const FileOpens&) = delete;
  FileOpens& operator=(const FileOpens&) = delete;

  // Patches the module's file functions; false while an entry is not bound yet
  // (harness/import_watch.h).
  bool Watch(HMODULE module) override { return watch_.Watch(module); }
  void ModuleUnloaded() override { watch_.ModuleUnloaded(); }
  // Whether the module imports a file function of the table, or GetProcAddress.
  bool watching() const { return watch_.watching(); }

  // Whether the module named this file, by any name that comes to this full path
  // (told apart without regard to case, as the file system does).
  bool Named(const std::wstring& full_path) const;

 private:
  ImportWatch watch_;
};

}  // namespace vex
