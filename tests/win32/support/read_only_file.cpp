#include "read_only_file.h"

#include <string_view>

namespace vextest {
namespace {

HANDLE WINAPI RefuseToWriteTheSettings(LPCWSTR name, DWORD access, DWORD share,
                                       LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                       HANDLE model) {
  std::wstring_view path(name);
  const std::wstring_view file = path.substr(path.find_last_of(L"\\/") + 1);
  if ((access & GENERIC_WRITE) && CompareStringOrdinal(file.data(), static_cast<int>(file.size()),
                                                       L"Vexlorin.ini", -1, TRUE) == CSTR_EQUAL) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(name, access, share, security, disposition, flags, model);
}

}  // namespace

ReadOnlySettingsFile::ReadOnlySettingsFile(HMODULE module)
    : patch_(module, "CreateFileW", reinterpret_cast<const void*>(&RefuseToWriteTheSettings)) {}

}  // namespace vextest
