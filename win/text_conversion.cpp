#include "win/text_conversion.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <type_traits>

#include "core/words.h"

namespace vex {
namespace {

// The converters count in int. A text of 2 GiB or more cannot be in memory twice in
// a 32-bit process anyway, so it fails as memory does.
constexpr std::size_t kLongestText = INT_MAX;

int LengthOf(std::size_t size) noexcept {
  return static_cast<int>(size);
}

int WideLength(std::string_view text) noexcept {
  return MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), LengthOf(text.size()), nullptr, 0);
}

int ToWideInto(std::string_view text, wchar_t* out, std::size_t capacity) noexcept {
  return MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), LengthOf(text.size()), out, LengthOf(capacity));
}

int NarrowLength(std::wstring_view text) noexcept {
  return WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), LengthOf(text.size()), nullptr, 0, nullptr,
                             nullptr);
}

// 0 when the room is too small, as when the conversion fails.
int ToNarrowInto(std::wstring_view text, Text& out) noexcept {
  if (out.capacity() == 0) return 0;
  return WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), LengthOf(text.size()), out.data(),
                             LengthOf(std::min(out.capacity(), kLongestText)), nullptr, nullptr);
}

// Every ANSI code page, single-byte, double-byte or UTF-8, keeps the characters
// below 0x80 as the bytes of the same value, one for one, in both directions. The
// replies are ASCII as a rule, so a plain copy serves them without the converter's
// per-character table look-ups. Any other unit sends the whole text through the
// converter: a prefix of ASCII ends on a character boundary, but the converter
// alone knows what the rest becomes.
//
// The copies move four characters at a time through 32-bit words (x86 is little-
// endian: the first character is the lowest). A text of four or more characters
// ends with a block that overlaps the one before it, which writes the same
// characters again, so no character is left to a loop of its own.
constexpr std::size_t kBlock = 4;
constexpr std::uint32_t kHighUnits = 0xFF80FF80u;  // in two UTF-16 units

bool NarrowAsciiBlock(const wchar_t* in, char* out) noexcept {
  const std::uint32_t first = LoadWord(in);
  const std::uint32_t second = LoadWord(in + 2);
  if ((first | second) & kHighUnits) return false;
  StoreWord(out,
            (first & 0xFFu) | (first >> 8 & 0xFF00u) | (second & 0xFFu) << 16 | (second << 8 & 0xFF000000u));
  return true;
}

bool NarrowAscii(std::wstring_view text, char* out) noexcept {
  const wchar_t* const in = text.data();
  const std::size_t size = text.size();
  if (size < kBlock) {
    for (std::size_t i = 0; i < size; ++i) {
      const auto code = static_cast<std::make_unsigned_t<wchar_t>>(in[i]);
      if (code >= 0x80) return false;
      out[i] = static_cast<char>(code);
    }
    return true;
  }
  for (std::size_t i = 0; i + kBlock < size; i += kBlock) {
    if (!NarrowAsciiBlock(in + i, out + i)) return false;
  }
  return NarrowAsciiBlock(in + size - kBlock, out + size - kBlock);
}

}  // namespace

// Every reply of an event comes through here. Asking for the length first would make
// the converter read the text twice; converting straight into the room that earlier
// texts left reads it once. Only a text longer than any before asks for its length.
Result<std::string_view> ToWorkingText(std::wstring_view text, Text& buffer) noexcept {
  if (text.empty()) return std::string_view();
  if (text.size() > kLongestText || !buffer.Reserve(text.size())) return Failure::OutOfMemory();
  if (NarrowAscii(text, buffer.data())) return std::string_view(buffer.data(), text.size());
  int written = ToNarrowInto(text, buffer);
  if (written == 0) {
    if (!buffer.Reserve(static_cast<std::size_t>(NarrowLength(text)))) return Failure::OutOfMemory();
    written = ToNarrowInto(text, buffer);
  }
  return std::string_view(buffer.data(), static_cast<std::size_t>(written));
}

// No code page makes more than one UTF-16 unit of a byte (a four-byte UTF-8 sequence
// makes two), so the text's own length is room enough and the length need not be
// asked for first.
std::optional<BSTR> LendAsBstr(std::string_view text, BstrBuffer& buffer) noexcept {
  if (text.empty()) return static_cast<BSTR>(nullptr);
  wchar_t* const out = text.size() > kLongestText ? nullptr : buffer.Prepare(text.size());
  if (!out) return std::nullopt;
  const int written = ToWideInto(text, out, text.size());
  return buffer.LendFilled(static_cast<std::size_t>(written));
}

Status ToWide(std::string_view text, WideText& wide) noexcept {
  wide.Clear();
  if (text.empty()) return Ok();
  if (text.size() > kLongestText) return Failure::OutOfMemory();
  const int length = WideLength(text);
  if (!wide.Reserve(static_cast<std::size_t>(length))) return Failure::OutOfMemory();
  wide.SetSize(static_cast<std::size_t>(ToWideInto(text, wide.data(), static_cast<std::size_t>(length))));
  return Ok();
}

}  // namespace vex
