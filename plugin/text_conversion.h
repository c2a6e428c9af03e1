// UTF-16 to and from the calling thread's ANSI code page (CP_THREAD_ACP), in which
// the module reads the host's replies. Characters the code page lacks become its
// default character.
#pragma once

#include <string>
#include <string_view>

#include "plugin/host_text.h"

namespace vex {

// Converts into `out`, reusing its capacity.
void ToWorkingText(std::wstring_view text, std::string& out);

// Converts into `buffer` and lends the result; the empty text lends as null.
HostText ToHostText(std::string_view text, HostTextBuffer& buffer);

std::wstring ToWide(std::string_view text);

}  // namespace vex
