/*
 * Tells files from directories by attributes; a missing path is no file.
 */
#include "win/files.h"

#include <windows.h>

namespace vex {

bool IsFile(const wchar_t* path) noexcept {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace vex
