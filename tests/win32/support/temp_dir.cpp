#include "temp_dir.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>

namespace vextest {
namespace {

// Calls `visit` with each entry of the directory but "." and "..".
template <typename Visit>
void ForEachEntry(const std::wstring& directory, Visit visit) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") visit(name, entry.dwFileAttributes);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

void RemoveTree(const std::wstring& directory) {
  ForEachEntry(directory, [&](const std::wstring& name, DWORD attributes) {
    const std::wstring path = directory + L"\\" + name;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      RemoveTree(path);
    } else {
      DeleteFileW(path.c_str());
    }
  });
  RemoveDirectoryW(directory.c_str());
}

std::wstring CurrentDirectory() {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetCurrentDirectoryW(MAX_PATH, buffer);
  return std::wstring(buffer, length);
}

}  // namespace

TempDirectory::TempDirectory() : previous_(CurrentDirectory()) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  static unsigned counter;
  for (;;) {
    path_ = std::wstring(base) + L"vexlorin-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter);
    if (CreateDirectoryW(path_.c_str(), nullptr)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot make a temporary directory");
  }
  SetCurrentDirectoryW(path_.c_str());
}

TempDirectory::~TempDirectory() {
  SetCurrentDirectoryW(previous_.c_str());
  RemoveTree(path_);
}

std::string FileContent(const std::wstring& name) {
  return vex::ReadWholeFile(name).value_or("<no file>");
}

bool FileExists(const std::wstring& name) {
  return GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::wstring> EntriesOf(const std::wstring& directory) {
  std::vector<std::wstring> names;
  ForEachEntry(directory, [&](const std::wstring& name, DWORD) { names.push_back(name); });
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vextest
