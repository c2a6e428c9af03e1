#include "temp_dir.h"

#include <windows.h>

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
  SetCurrentDirectoryW(previous_.c_str());
  vex::RemoveTree(path_);
}

std::string FileContent(const std::wstring& name) {
  return vex::ReadWholeFile(name).value_or("<no file>");
}

bool FileExists(const std::wstring& name) {
  return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace vextest
