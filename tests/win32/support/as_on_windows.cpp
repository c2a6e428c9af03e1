/*
 * Makes one named export look missing and hands the module's other lookups to g_next, which the
 * constructor fills from the patch it has just set.
 */
#include "as_on_windows.h"

#include <cstdint>
#include <cstring>

namespace vextest {
namespace {

using GetProcAddressProc = FARPROC(WINAPI*)(HMODULE, LPCSTR);
GetProcAddressProc g_next = nullptr;

bool IsByName(LPCSTR name) {
  return reinterpret_cast<std::uintptr_t>(name) > 0xFFFF;  // below that, an ordinal
}

FARPROC WINAPI FindNoWineExport(HMODULE module, LPCSTR name) {
  // IsByName comes first, as strcmp would read an ordinal as an address.
  if (IsByName(name) && std::strcmp(name, "wine_get_version") == 0) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return g_next(module, name);
}

}  // namespace

AsOnWindows::AsOnWindows(HMODULE module)
    : patch_(module, "GetProcAddress", reinterpret_cast<const void*>(&FindNoWineExport)) {
  g_next = reinterpret_cast<GetProcAddressProc>(const_cast<void*>(patch_.original()));
}

}  // namespace vextest
