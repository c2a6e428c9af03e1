/*
 * Gives a test a directory of its own as the process's current directory, so that relative names
 * passed to the file helpers resolve inside it until the destructor puts the old one back.
 */
#include "temp_dir.h"

#include <windows.h>

#include <algorithm>

#include "win/unique.h"

namespace vextest {
namespace {

std::wstring CurrentDirectory() {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetCurrentDirectoryW(MAX_PATH, buffer);
  return std::wstring(buffer, length);
}

}  // namespace

TempDirectory::TempDirectory()
    : path_(vex::MakeTemporaryDirectory(L"vexlorin-test-")), previous_(CurrentDirectory()) {
  SetCurrentDirectoryW(path_.c_str());
}

TempDirectory::~TempDirectory() {
  // Leaves the directory before removing it: Windows does not remove a directory that is a
  // process's current one.
  SetCurrentDirectoryW(previous_.c_str());
  vex::RemoveTree(path_);
}

std::string FileContent(const std::wstring& name) {
  return vex::ReadWholeFile(name).value_or("<no file>");
}

bool FileExists(const std::wstring& name) {
  return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::wstring> EntriesOf(const std::wstring& directory) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  const vex::unique_find search(FindFirstFileW((directory + L"\\*").c_str(), &entry));
  if (search) {
    do {
      const std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search.get(), &entry));
  }
  // FindFirstFileW promises no order, so the sort makes lists comparable.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vextest
