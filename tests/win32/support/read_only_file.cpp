/*
 * Redirects the module's CreateFileW import to a function that refuses one file name for writing.
 * The name sits in a global, because the replacement must keep the API's own signature and gets no
 * context.
 */
#include "read_only_file.h"

#include <string_view>

namespace vextest {
namespace {

const wchar_t* g_refused_name = nullptr;

HANDLE WINAPI RefuseToWriteTheFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD flags, HANDLE model) {
  std::wstring_view path(name);
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so a bare name is
  // compared whole.
  const std::wstring_view file = path.substr(path.find_last_of(L"\\/") + 1);
  if ((access & GENERIC_WRITE) && CompareStringOrdinal(file.data(), static_cast<int>(file.size()),
                                                       g_refused_name, -1, TRUE) == CSTR_EQUAL) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(name, access, share, security, disposition, flags, model);
}

// Runs before patch_ is built, so the name is set by the first redirected call. Only the pointer
// is kept: the string must outlive the patch.
const void* Refusing(const wchar_t* file_name) {
  g_refused_name = file_name;
  return reinterpret_cast<const void*>(&RefuseToWriteTheFile);
}

}  // namespace

ReadOnlySettingsFile::ReadOnlySettingsFile(HMODULE module, const wchar_t* file_name)
    : patch_(module, "CreateFileW", Refusing(file_name)) {}

}  // namespace vextest
