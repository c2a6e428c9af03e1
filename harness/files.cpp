#include "harness/files.h"

#include <windows.h>

#include <stdexcept>

#include "harness/system_text.h"
#include "win/unique.h"

namespace vex {

std::optional<std::string> ReadWholeFile(const std::wstring& path) {
  unique_hfile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) return std::nullopt;
    // A successful read of zero bytes is the end of the file, so an empty file gives an empty
    // string and not nullopt.
    if (!got) return bytes;
    bytes.append(chunk, got);
  }
}

void WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  unique_hfile file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (!file || !WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    throw std::runtime_error("cannot write " + Utf8(path) + ": " + SystemMessage(GetLastError()));
  }
}

std::wstring MakeTemporaryDirectory(const std::wstring& prefix) {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  static unsigned counter;
  for (;;) {
    const std::wstring path = std::wstring(base) + prefix + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter);
    if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    // A name that is taken is passed over: in process 1234, an existing directory ending in 1234-1
    // leads to one ending in 1234-2.
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot make a temporary directory");
  }
}

namespace {

// The search is closed before its directory goes.
void RemoveContents(const std::wstring& directory) {
  WIN32_FIND_DATAW entry;
  const unique_find search(FindFirstFileW((directory + L"\\*").c_str(), &entry));
  if (search) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = directory + L"\\" + name;
      // DeleteFileW refuses a read-only file, so the attribute goes first.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search.get(), &entry));
  }
}

}  // namespace

void RemoveTree(const std::wstring& directory) {
  RemoveContents(directory);
  RemoveDirectoryW(directory.c_str());
}

}  // namespace vex
