// Integers to and from 8-bit text, the one number format of the module.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/fixed_text.h"
#include "core/result.h"

namespace vex {

// Decimal text: a minus sign for negative values, then the digits; no leading zeros,
// grouping or blanks. "-2147483648" is the longest.
using IntegerText = FixedText<11>;
IntegerText IntegerToText(std::int32_t value) noexcept;
IntegerText UnsignedToText(std::uint32_t value) noexcept;

// Reads the whole text as a 32-bit integer:
//   spaces* [+|-] ( decimal-digits | ($|x|X|0x|0X) hex-digits )
// Only code 32 counts as a space and nothing may follow the digits. Decimal values
// must fit in 32 bits; hexadecimal values have at most eight significant digits and
// are a two's-complement pattern, negated after a "-".
// Fails with the conversion error quoting the whole text.
Result<std::int32_t> TextToInteger(std::string_view text) noexcept;

// The same reading without the error: nothing when TextToInteger would fail.
std::optional<std::int32_t> TryTextToInteger(std::string_view text) noexcept;

}  // namespace vex
