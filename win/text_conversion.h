// UTF-16 to and from the calling thread's ANSI code page (CP_THREAD_ACP), in which
// the module reads the host's replies. Characters the code page lacks become its
// default character.
#pragma once

#include <optional>
#include <string_view>

#include "core/buffer.h"
#include "core/result.h"
#include "win/automation_string.h"

namespace vex {

// Converts into `buffer` and returns the converted text, which lies at its start.
// The buffer keeps the size of the longest text so far, so a text no longer than an
// earlier one converts in one pass, without growing or clearing anything.
// Fails only for want of memory.
Result<std::string_view> ToWorkingText(std::wstring_view text, Text& buffer) noexcept;

// Converts with the code page's converter into `buffer`, in one pass, and lends the
// result; the empty text lends as null. Nothing when there is no memory for it.
std::optional<BSTR> LendAsBstr(std::string_view text, BstrBuffer& buffer) noexcept;

// Replaces `wide` with the text converted. Fails only for want of memory.
Status ToWide(std::string_view text, WideText& wide) noexcept;

}  // namespace vex
