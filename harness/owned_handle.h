// Kernel handles the host and the validator own: files, processes, threads, events,
// snapshots. One owner, CloseHandle at its end.
#pragma once

#include <windows.h>

#include "win/unique.h"

namespace vex {

struct handle_traits {
  using type = HANDLE;
  static type invalid() noexcept { return nullptr; }
  static void close(type value) noexcept { CloseHandle(value); }
};
// For handles whose failure value is null (processes, threads, events). Files and
// snapshots fail with INVALID_HANDLE_VALUE: unique_hfile.
using unique_handle = unique_any<handle_traits>;

struct find_traits {
  using type = HANDLE;
  static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(type value) noexcept { FindClose(value); }
};
// A directory search of FindFirstFileW.
using unique_find = unique_any<find_traits>;

}  // namespace vex
