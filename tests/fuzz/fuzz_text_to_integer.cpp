// TextToInteger against the reference reader: the same value, or the same conversion
// error quoting the whole text. TryTextToInteger must agree, and every value read
// must survive the round trip through IntegerToText.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "core/text.h"
#include "fuzz_support.h"

namespace {

void RequireDecimalText(std::int32_t value) {
  char expected[16];
  std::snprintf(expected, sizeof expected, "%d", static_cast<int>(value));
  const std::string text = vex::IntegerToText(value);
  fuzz::Require(text == expected, "IntegerToText differs from printf");
  fuzz::Require(vex::TryTextToInteger(text) == value, "IntegerToText does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> expected = fuzz::ReadInteger(text);

  fuzz::RequireSameReading([&] { return vex::TextToInteger(text); }, text, expected);
  fuzz::Require(vex::TryTextToInteger(text) == expected, "TryTextToInteger differs from the model");

  if (expected) RequireDecimalText(*expected);
  if (size >= sizeof(std::int32_t)) {
    std::int32_t raw;
    std::memcpy(&raw, data, sizeof raw);
    RequireDecimalText(raw);
  }
  return 0;
}
