// Windows' texts for people: UTF-8 for output and messages, and the system's own
// words for an error code.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace vex {

std::string Utf8(std::wstring_view text);
// Text from the command line (the ANSI code page) for the wide Windows functions.
std::wstring Wide(std::string_view text);

// The system's text for an error code, without the closing period.
std::string SystemMessage(DWORD code);

}  // namespace vex
