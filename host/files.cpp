/*
 * Moves files in one piece between disk and a byte string through Win32 handles, with no newline
 * or encoding conversion.
 */
#include "host/files.h"

#include <windows.h>

#include <stdexcept>

#include "host/system_text.h"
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
    // A failure part way drops the bytes gathered so far, so the caller gets the whole file or
    // nothing.
    if (!ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) return std::nullopt;
    // A successful read of zero bytes marks the end; an empty file therefore gives an empty
    // string, not nullopt.
    if (!got) return bytes;
    bytes.append(chunk, got);
  }
}

void WriteWholeFile(const std::wstring& path, const std::string& bytes) {
  // Share mode 0 keeps others from opening the file while it is being written.
  unique_hfile file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (!file || !WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    throw std::runtime_error("cannot write " + Utf8(path) + ": " + SystemMessage(GetLastError()));
  }
}

}  // namespace vex
