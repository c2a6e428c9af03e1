// Short texts of a bounded length, held in place: the decimal form of a number, a
// settings line, a regional day-half text. They need no memory of their own.
#pragma once

#include <cstddef>
#include <string_view>

namespace vex {

template <std::size_t Capacity>
class FixedText {
 public:
  constexpr FixedText() noexcept = default;
  // For constants that fit; a longer text is cut.
  explicit constexpr FixedText(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size() && i < Capacity; ++i) chars_[length_++] = text[i];
  }

  static constexpr std::size_t capacity() noexcept { return Capacity; }

  // False, and nothing appended, when the text does not fit.
  constexpr bool Append(std::string_view text) noexcept {
    if (text.size() > Capacity - length_) return false;
    for (char c : text) chars_[length_++] = c;
    chars_[length_] = '\0';
    return true;
  }
  constexpr bool Append(char c) noexcept { return Append(std::string_view(&c, 1)); }

  constexpr std::string_view view() const noexcept { return {chars_, length_}; }
  constexpr const char* c_str() const noexcept { return chars_; }
  constexpr std::size_t size() const noexcept { return length_; }

 private:
  char chars_[Capacity + 1] = {};
  std::size_t length_ = 0;
};

}  // namespace vex
