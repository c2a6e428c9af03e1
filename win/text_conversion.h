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
std::optional<BSTR> LendConvertedAsBstr(std::string_view text, BstrBuffer& buffer) noexcept;

// The same for any text. It runs for every download with that download's ID, which is
// short and ASCII as a rule: such a text is copied unit by unit, in line, since every
// code page keeps the characters below 0x80 as the units of the same value. The copy
// is made first and judged after, so that the loop has no branch of its own to take.
inline std::optional<BSTR> LendAsBstr(std::string_view text, BstrBuffer& buffer) noexcept {
  if (text.empty()) return static_cast<BSTR>(nullptr);
  wchar_t* const out = buffer.Prepare(text.size());
  if (!out) return std::nullopt;
  unsigned seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<unsigned char>(text[i]);
    seen |= unit;
    out[i] = unit;
  }
  if (seen >= 0x80) return LendConvertedAsBstr(text, buffer);
  return buffer.LendFilled(text.size());
}

// Replaces `wide` with the text converted. Fails only for want of memory.
Status ToWide(std::string_view text, WideText& wide) noexcept;

}  // namespace vex
