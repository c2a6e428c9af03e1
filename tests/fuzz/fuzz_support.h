// What the fuzz targets share: the input as UTF-16 and the models of what a code page
// makes of it, the check that stops a run on a disagreement, and a reader of integer
// text written as a plain state machine, independent of core/text.cpp, to hold the
// module's reading against.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace fuzz {

// The input read as UTF-16, one unit per byte: a byte below 0x80 is that ASCII unit;
// the others stand for units above ASCII of both signs as a 16-bit number, 0x80 to
// 0xBF for themselves and 0xC0 to 0xFF for 0xFFC0 to 0xFFFF (full-width forms among
// them).
inline std::u16string AsUtf16(std::string_view bytes) {
  std::u16string units;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    units += static_cast<char16_t>(byte < 0xC0 ? byte : 0xFF00 | byte);
  }
  return units;
}

// What a code page may make of a unit above 0x7F; ASCII units stay themselves.
enum class Conversion {
  kDefaultCharacter,  // "?"
  kBestFit,           // one ASCII character, as full-width forms become in code page 1252
  kDoubleByte,        // a lead byte and a trail byte in the ASCII range, as in code page 932
  kUtf8,              // three bytes above 0x7F
};

constexpr Conversion kConversions[] = {Conversion::kDefaultCharacter, Conversion::kBestFit,
                                       Conversion::kDoubleByte, Conversion::kUtf8};

// The working text of a UTF-16 text by one of the models, unit by unit, as the
// converters of the ANSI code pages work.
inline std::string WorkingText(std::u16string_view units, Conversion conversion) {
  std::string text;
  for (const char16_t unit : units) {
    if (unit < 0x80) {
      text += static_cast<char>(unit);
      continue;
    }
    const auto ascii = static_cast<char>(unit & 0x7F);
    switch (conversion) {
      case Conversion::kDefaultCharacter: text += '?'; break;
      case Conversion::kBestFit: text += ascii; break;
      case Conversion::kDoubleByte: text += {'\x82', ascii}; break;
      case Conversion::kUtf8: text += {'\xEF', '\xBC', static_cast<char>(0x80 | (unit & 0x3F))}; break;
    }
  }
  return text;
}

// Stops at once, so that libFuzzer keeps the input as a crash artifact.
inline void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "disagreement: %s\n", what);
  __builtin_trap();
}

// The conversion error as the user reads it. The DLL hands its message out as a
// null-terminated string, so a quoted zero byte ends the text there.
inline std::string ConversionMessage(std::string_view quoted) {
  const std::string message = "'" + std::string(quoted) + "' is not a valid integer value";
  return std::string(message.c_str());
}

// The reference reading of a whole text as a 32-bit integer:
//   spaces* [+|-] ( decimal-digits | ($|x|X|0x|0X) hex-digits )
// Digits are collected as text first; the range is then judged on the text, and the
// value computed in 64 bits, so that no step can overflow.
inline std::optional<std::int32_t> ReadInteger(std::string_view text) {
  enum class State { kSpaces, kAfterSign, kFirstZero, kDecimal, kHexStart, kHex, kBroken };
  State state = State::kSpaces;
  bool negative = false;
  std::string digits;
  for (const char c : text) {
    const bool decimal = c >= '0' && c <= '9';
    const bool hex = decimal || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    const bool hex_mark = c == '$' || c == 'x' || c == 'X';
    switch (state) {
      case State::kSpaces:
        if (c == ' ') break;
        if (c == '+' || c == '-') {
          negative = c == '-';
          state = State::kAfterSign;
          break;
        }
        [[fallthrough]];
      case State::kAfterSign:
        if (c == '0') {
          digits += c;
          state = State::kFirstZero;
        } else if (decimal) {
          digits += c;
          state = State::kDecimal;
        } else {
          state = hex_mark ? State::kHexStart : State::kBroken;
        }
        break;
      case State::kFirstZero:
        if (c == 'x' || c == 'X') {
          digits.clear();
          state = State::kHexStart;
          break;
        }
        [[fallthrough]];
      case State::kDecimal:
        if (decimal) {
          digits += c;
          state = State::kDecimal;
        } else {
          state = State::kBroken;
        }
        break;
      case State::kHexStart:
      case State::kHex:
        if (hex) {
          digits += c;
          state = State::kHex;
        } else {
          state = State::kBroken;
        }
        break;
      case State::kBroken: break;
    }
  }
  if (state != State::kFirstZero && state != State::kDecimal && state != State::kHex) return std::nullopt;

  const std::size_t first_significant = digits.find_first_not_of('0');
  const std::string significant =
      first_significant == std::string::npos ? std::string() : digits.substr(first_significant);
  std::int64_t value = 0;
  if (state == State::kHex) {
    if (significant.size() > 8) return std::nullopt;
    for (const char c : significant) {
      const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
      value = value * 16 + digit;
    }
    if (value >= 0x80000000LL) value -= 0x100000000LL;  // the pattern's sign bit
    if (negative) value = -value;
    if (value > 0x7FFFFFFFLL) value -= 0x100000000LL;  // -(-2^31) wraps to -2^31
  } else {
    const std::string limit = negative ? "2147483648" : "2147483647";
    if (significant.size() > limit.size()) return std::nullopt;
    if (significant.size() == limit.size() && significant > limit) return std::nullopt;
    for (const char c : significant) value = value * 10 + (c - '0');
    if (negative) value = -value;
  }
  return static_cast<std::int32_t>(value);
}

// Requires the model's outcome of a reading that fails with the conversion error
// quoting `quoted`: the same value, or a conversion failure whose message, read as the
// DLL hands it out, is the model's.
inline void RequireSameReading(const vex::Result<std::int32_t>& reading, std::string_view quoted,
                               std::optional<std::int32_t> expected) {
  if (reading.ok()) {
    Require(expected.has_value(), "accepted a text that the model rejects");
    Require(*reading == *expected, "read a value other than the model's");
    return;
  }
  const vex::Failure& failure = reading.failure();
  Require(!expected.has_value(), "rejected a text that the model accepts");
  Require(failure.kind() == vex::FailureKind::Conversion, "failed other than with a conversion error");
  Require(failure.c_str() == failure.message().data() && failure.c_str()[failure.message().size()] == '\0',
          "the conversion message is not followed by a zero");
  Require(failure.c_str() == ConversionMessage(quoted), "conversion message differs from the model's");
}

}  // namespace fuzz
