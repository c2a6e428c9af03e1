// Whole files: zvhost's scenario, timeline and settings file, and the tests' files.
#pragma once

#include <optional>
#include <string>

namespace vex {

// Nothing when the file cannot be read; GetLastError tells why.
std::optional<std::string> ReadWholeFile(const std::wstring& path);
// Throws std::runtime_error "cannot write <path>: <reason>".
void WriteWholeFile(const std::wstring& path, const std::string& bytes);

}  // namespace vex
