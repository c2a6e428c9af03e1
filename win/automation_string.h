// Automation strings (BSTR) as the module makes, lends and reads them.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/buffer.h"
#include "core/result.h"

namespace vex {

// A constant laid out as an automation string: the byte length, the UTF-16 code
// units, a terminating zero. It lives in read-only memory and can be lent to a host
// like any BSTR; it must never be freed.
template <std::size_t N>
struct BstrConstant {
  std::uint32_t bytes;
  wchar_t text[N];

  constexpr BstrConstant(const wchar_t (&s)[N]) : bytes((N - 1) * sizeof(wchar_t)), text{} {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  BSTR lend() const noexcept { return const_cast<BSTR>(text); }
  constexpr std::wstring_view view() const noexcept { return {text, N - 1}; }
};

// Makes the `length` units at `text` an automation string where they lie: the four
// bytes before them take the byte length and the unit after them the zero. All six
// bytes must be the caller's to overwrite; an empty text lends as the null pointer.
inline BSTR LendInPlace(wchar_t* text, std::size_t length) noexcept {
  if (length == 0) return nullptr;
  const auto bytes = static_cast<std::uint32_t>(length * sizeof(wchar_t));
  std::memcpy(reinterpret_cast<char*>(text) - sizeof bytes, &bytes, sizeof bytes);
  text[length] = L'\0';
  return text;
}

// A reusable buffer that lends its content as a BSTR. It only ever grows, so once it
// has room for the longest text it neither allocates nor clears anything: lending
// writes the length, the text and the zero.
class BstrBuffer {
 public:
  // Room for `length` code units, to be filled and then lent with LendFilled; null
  // when there is no memory for them.
  wchar_t* Prepare(std::size_t length) noexcept {
    if (!storage_.Reserve(kLengthUnits + length)) return nullptr;
    return storage_.data() + kLengthUnits;
  }
  // The empty text lends as the null pointer.
  BSTR LendFilled(std::size_t length) noexcept {
    if (length == 0) return nullptr;
    storage_.SetSize(kLengthUnits + length);
    return LendInPlace(storage_.data() + kLengthUnits, length);
  }
  // A copy of `text`, lent; the empty text lends as null. Nothing when there is no
  // memory for it.
  std::optional<BSTR> LendCopy(std::wstring_view text) noexcept {
    if (text.empty()) return static_cast<BSTR>(nullptr);
    wchar_t* const out = Prepare(text.size());
    if (!out) return std::nullopt;
    CopyUnits(text.data(), text.size(), out);
    return LendFilled(text.size());
  }
  void Free() noexcept { storage_.Free(); }

 private:
  static constexpr std::size_t kLengthUnits = sizeof(std::uint32_t) / sizeof(wchar_t);

  // Copies of a fixed size compile to plain moves.
  template <std::size_t Units>
  static void CopyFixed(const wchar_t* from, wchar_t* to) noexcept {
    std::memcpy(to, from, Units * sizeof(wchar_t));
  }

  // As memcpy copies a short block, without the call: two pieces of one size that
  // meet or overlap in the middle, or pieces of eight units for a longer text.
  static void CopyUnits(const wchar_t* from, std::size_t count, wchar_t* to) noexcept {
    if (count >= 8) {
      for (std::size_t at = 0; at + 8 < count; at += 8) CopyFixed<8>(from + at, to + at);
      CopyFixed<8>(from + count - 8, to + count - 8);
    } else if (count >= 4) {
      CopyFixed<4>(from, to);
      CopyFixed<4>(from + count - 4, to + count - 4);
    } else if (count >= 2) {
      CopyFixed<2>(from, to);
      CopyFixed<2>(from + count - 2, to + count - 2);
    } else {
      CopyFixed<1>(from, to);
    }
  }

  WideText storage_;  // the byte length, the text, a zero
};

// The view of a BSTR; null is the empty text. An automation string carries its
// length in bytes in the four bytes before its first unit, which is all that
// SysStringLen reads; reading it here saves a call through the import table on
// every reply.
inline std::wstring_view ViewOf(BSTR text) noexcept {
  if (!text) return {};
  std::uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<const char*>(text) - sizeof bytes, sizeof bytes);
  return {text, bytes / sizeof(wchar_t)};
}

// Replaces the caller's text at `location` with a fresh copy of `text`, releasing
// the old one; a null location asks for nothing. Fails when there is no memory.
Status StoreBstr(BSTR* location, std::wstring_view text) noexcept;

}  // namespace vex
