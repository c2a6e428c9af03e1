// Automation strings (HostText) as the module makes and lends them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "plugin/ZVPluginIntf.h"

namespace vex {

// A constant laid out as an automation string: the byte length, the UTF-16 code
// units, a terminating zero. It lives in read-only memory and can be lent to a host
// like any HostText; it must never be freed.
template <std::size_t N>
struct HostTextConstant {
  std::uint32_t bytes;
  wchar_t text[N];

  constexpr HostTextConstant(const wchar_t (&s)[N]) : bytes((N - 1) * sizeof(wchar_t)), text{} {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  HostText lend() const noexcept { return const_cast<HostText>(text); }
  constexpr std::wstring_view view() const noexcept { return {text, N - 1}; }
};

// A reusable buffer that lends its content as a HostText. Reusing the capacity
// means no allocation per text once it has grown.
class HostTextBuffer {
 public:
  // Copies the text in; the empty text lends as the null pointer.
  HostText Lend(std::wstring_view text);
  // Room for `length` code units, to be filled and then lent with LendFilled.
  wchar_t* Prepare(std::size_t length);
  HostText LendFilled(std::size_t length);

 private:
  std::vector<wchar_t> storage_;  // two code units of length, the text, a zero
};

// The view of a HostText; null is the empty text.
std::wstring_view ViewOf(HostText text) noexcept;

// Replaces the caller's result text with a fresh copy of `text`.
void StoreResult(HostText* result, std::wstring_view text);

}  // namespace vex
