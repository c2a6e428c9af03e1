// UTF-16 to and from the calling thread's ANSI code page (CP_THREAD_ACP), in which
// the module reads the host's replies. Characters the code page lacks become its
// default character.
#pragma once

#include <string>
#include <string_view>

#include "win/automation_string.h"

namespace vex {

// Converts into `buffer` and returns the converted text, which lies at its start.
// The buffer keeps the size of the longest text so far, so a text no longer than an
// earlier one converts in one pass, without growing or clearing anything.
std::string_view ToWorkingText(std::wstring_view text, std::string& buffer);

// Converts into `buffer`, in one pass, and lends the result; the empty text lends as null.
BSTR ToHostText(std::string_view text, BstrBuffer& buffer);

std::wstring ToWide(std::string_view text);

}  // namespace vex
