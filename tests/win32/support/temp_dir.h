// A fresh temporary directory, set as the current directory for one test.
#pragma once

#include <string>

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

// Whole-file helpers for the settings file tests.
void WriteFileBytes(const std::wstring& name, const std::string& bytes);
// The file's bytes, or nothing when it cannot be opened.
bool ReadFileBytes(const std::wstring& name, std::string& bytes);
bool FileExists(const std::wstring& name);

}  // namespace vextest
