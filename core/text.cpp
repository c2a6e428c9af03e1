#include "core/text.h"

#include <optional>

namespace vex {
namespace {

std::optional<unsigned> HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

bool IsDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

// Length of the hexadecimal prefix at the start of `digits`, 0 when there is none.
std::size_t HexPrefixLength(std::string_view digits) {
  if (!digits.empty() && (digits[0] == '$' || digits[0] == 'x' || digits[0] == 'X')) return 1;
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) return 2;
  return 0;
}

// The magnitude of a decimal run, or nothing when a character is not a digit or the
// value exceeds `limit`.
std::optional<std::uint32_t> ReadDecimal(std::string_view digits, std::uint32_t limit) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (!IsDecimalDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// The 32-bit pattern of a hexadecimal run of at most eight significant digits.
std::optional<std::uint32_t> ReadHex(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  int significant = 0;
  for (char c : digits) {
    std::optional<unsigned> digit = HexDigitValue(c);
    if (!digit) return std::nullopt;
    if (significant > 0 || *digit != 0) ++significant;
    if (significant > 8) return std::nullopt;
    value = (value << 4) | *digit;
  }
  return value;
}

}  // namespace

std::optional<std::int32_t> TryTextToInteger(std::string_view text) noexcept {
  std::string_view rest = text;
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;

  bool negative = false;
  if (rest[0] == '+' || rest[0] == '-') {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }

  if (std::size_t prefix = HexPrefixLength(rest)) {
    rest.remove_prefix(prefix);
    std::optional<std::uint32_t> pattern = ReadHex(rest);
    if (!pattern) return std::nullopt;
    // Two's complement negation of the pattern, modulo 2^32.
    std::uint32_t bits = negative ? 0u - *pattern : *pattern;
    return static_cast<std::int32_t>(bits);
  }

  std::optional<std::uint32_t> magnitude = ReadDecimal(rest, negative ? 2147483648u : 2147483647u);
  if (!magnitude) return std::nullopt;
  std::uint32_t bits = negative ? 0u - *magnitude : *magnitude;
  return static_cast<std::int32_t>(bits);
}

IntegerText UnsignedToText(std::uint32_t value) noexcept {
  char digits[10];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  IntegerText text;
  while (count > 0) text.Append(digits[--count]);
  return text;
}

IntegerText IntegerToText(std::int32_t value) noexcept {
  if (value >= 0) return UnsignedToText(static_cast<std::uint32_t>(value));
  IntegerText text;
  text.Append('-');
  // The magnitude in unsigned arithmetic, where -2147483648 has one.
  text.Append(UnsignedToText(0u - static_cast<std::uint32_t>(value)).view());
  return text;
}

Result<std::int32_t> TextToInteger(std::string_view text) noexcept {
  if (std::optional<std::int32_t> value = TryTextToInteger(text)) return *value;
  return Failure::Conversion(text);
}

}  // namespace vex
