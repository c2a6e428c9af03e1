// TextToInteger against the reference reader: the same value, or the same conversion
// error quoting the whole text. TryTextToInteger must agree, and every value read
// must survive the round trip through IntegerToText. The decimal texts, signed and
// unsigned, are held against printf's.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "core/text.h"
#include "fuzz_support.h"

namespace {

// c_str() must end where the text does: the DLL hands such texts on as C strings.
void RequireDecimalText(std::int32_t value) {
  char expected[16];
  std::snprintf(expected, sizeof expected, "%d", static_cast<int>(value));
  const vex::IntegerText text = vex::IntegerToText(value);
  fuzz::Require(text.view() == expected, "IntegerToText differs from printf");
  fuzz::Require(std::strcmp(text.c_str(), expected) == 0, "IntegerToText is not followed by a zero");
  fuzz::Require(vex::TryTextToInteger(text.view()) == value, "IntegerToText does not read back");

  const auto pattern = static_cast<std::uint32_t>(value);
  std::snprintf(expected, sizeof expected, "%u", static_cast<unsigned>(pattern));
  const vex::IntegerText unsigned_text = vex::UnsignedToText(pattern);
  fuzz::Require(unsigned_text.view() == expected, "UnsignedToText differs from printf");
  fuzz::Require(std::strcmp(unsigned_text.c_str(), expected) == 0,
                "UnsignedToText is not followed by a zero");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> expected = fuzz::ReadInteger(text);

  fuzz::RequireSameReading(vex::TextToInteger(text), text, expected);
  fuzz::Require(vex::TryTextToInteger(text) == expected, "TryTextToInteger differs from the model");

  if (expected) RequireDecimalText(*expected);
  if (size >= sizeof(std::int32_t)) {
    std::int32_t raw;
    std::memcpy(&raw, data, sizeof raw);
    RequireDecimalText(raw);
  }
  return 0;
}
