// ReadSpeed against a reference built from plain scans: the same value text between
// the tags, then the same value or the same conversion error quoting that text.
//
// The input is also read as a UTF-16 reply, one unit per byte: a byte below 0x80 is
// that ASCII unit, any other byte a unit above 0xFF00. The reading straight from
// UTF-16 must decide every ASCII reply, and whatever it decides must be what the
// working text gives in every way a code page may convert the other units; what it
// leaves undecided is converted and read as 8-bit text, as the module does.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/reply.h"
#include "fuzz_support.h"

namespace {

// 1-based position of the first `tag` in `reply`, 0 when it is absent.
long long FirstPosition(const std::string& reply, const std::string& tag) {
  for (std::size_t at = 0; at + tag.size() <= reply.size(); ++at) {
    if (reply.compare(at, tag.size(), tag) == 0) return static_cast<long long>(at) + 1;
  }
  return 0;
}

// The text from position open + 7 with close - open - 7 characters, counted from 1:
// empty for an empty reply, a start past the end or a count below one, and cut at
// the end of the reply.
std::string ReferenceValueText(const std::string& reply) {
  const long long open = FirstPosition(reply, "<speed>");
  const long long close = FirstPosition(reply, "</speed>");
  const long long length = static_cast<long long>(reply.size());
  const long long start = open + 7;
  long long count = close - open - 7;
  if (length == 0 || start > length || count <= 0) return std::string();
  if (start + count - 1 > length) count = length - start + 1;
  return reply.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
}

std::u16string AsUtf16(const std::string& bytes) {
  std::u16string units;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    units += static_cast<char16_t>(byte < 0x80 ? byte : 0xFF00 | byte);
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

std::string WorkingText(const std::u16string& reply, Conversion conversion) {
  std::string text;
  for (const char16_t unit : reply) {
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

// The module's reading of a reply: the plain number straight from UTF-16, else the
// value text straight from UTF-16 when that decides it, else from the working text.
vex::Result<std::int32_t> ChannelReading(const std::u16string& reply, Conversion conversion) {
  if (const vex::PlainSpeed plain = vex::ReadPlainSpeedOfAsciiReply(reply); plain.read) return plain.speed;
  if (std::optional<vex::Result<std::int32_t>> speed = vex::ReadSpeedOfAsciiReply(reply))
    return std::move(*speed);
  return vex::ReadSpeed(WorkingText(reply, conversion));
}

bool IsAscii(const std::string& bytes) {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  const std::string value_text = ReferenceValueText(reply);

  fuzz::Require(vex::SpeedValueText(reply) == value_text, "the value text differs from the reference's");
  fuzz::RequireSameReading(vex::ReadSpeed(reply), value_text, fuzz::ReadInteger(value_text));

  const std::u16string wide = AsUtf16(reply);
  const std::optional<std::u16string_view> wide_value = vex::AsciiSpeedValueText(wide);
  fuzz::Require(vex::ReadSpeedOfAsciiReply(wide).has_value() == wide_value.has_value(),
                "the UTF-16 reading decides other replies than the UTF-16 value text");
  if (const vex::PlainSpeed plain = vex::ReadPlainSpeedOfAsciiReply(wide); plain.read) {
    const std::optional<vex::Result<std::int32_t>> decided = vex::ReadSpeedOfAsciiReply(wide);
    fuzz::Require(decided && decided->ok() && **decided == plain.speed,
                  "the plain number differs from the UTF-16 reading's value");
  }
  if (IsAscii(reply)) {
    fuzz::Require(wide_value.has_value(), "an ASCII reply is left to the working text");
    fuzz::Require(*wide_value == AsUtf16(value_text), "the UTF-16 value text differs from the reference's");
  }
  for (const Conversion conversion : kConversions) {
    const std::string working = WorkingText(wide, conversion);
    const std::string expected = ReferenceValueText(working);
    if (wide_value) {
      fuzz::Require(*wide_value == AsUtf16(expected),
                    "the UTF-16 value text differs from a converted reply's");
    }
    fuzz::RequireSameReading(ChannelReading(wide, conversion), expected, fuzz::ReadInteger(expected));
  }
  return 0;
}
