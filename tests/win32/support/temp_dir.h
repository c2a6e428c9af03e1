// A fresh temporary directory, set as the current directory for one test.
#pragma once

#include <string>
#include <vector>

#include "harness/files.h"

namespace vextest {

class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();  // restores the old current directory and removes this one
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
  std::wstring previous_;
};

// Whole files for the settings file tests: WriteWholeFile throws when the file
// cannot be written.
using vex::WriteWholeFile;
// The file's bytes, or "<no file>" when it cannot be read: a value to compare.
std::string FileContent(const std::wstring& name);
// A file or a directory of that name.
bool FileExists(const std::wstring& name);
// The names of what a directory holds, files and directories, in alphabetical order.
std::vector<std::wstring> EntriesOf(const std::wstring& directory);

}  // namespace vextest
