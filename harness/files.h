// Whole files: zvhost's scenario, timeline and settings file, and the tests' files.
#pragma once

#include <optional>
#include <string>

namespace vex {

// Nothing when the file cannot be read; GetLastError tells why.
std::optional<std::string> ReadWholeFile(const std::wstring& path);
// Throws std::runtime_error "cannot write <path>: <reason>".
void WriteWholeFile(const std::wstring& path, const std::string& bytes);

// A new directory in the temporary folder, named after the prefix, the process and
// a count; throws std::runtime_error when none can be made.
std::wstring MakeTemporaryDirectory(const std::wstring& prefix);
// Removes the directory and everything in it, read-only files included.
void RemoveTree(const std::wstring& directory);

}  // namespace vex
