// ReadSpeed against a reference built from plain scans: the same value text between
// the tags, then the same value or the same conversion error quoting that text.
//
// The input is also read as a UTF-16 reply (fuzz::AsUtf16), in a block of exactly its
// size, so that a read past its end stops the run, and by the plain reading at every
// place in a 16-byte block. The reading straight from UTF-16
// must decide every ASCII reply, the plain reading every ASCII one with one to nine
// digits after the opening tag, and whatever they decide must be what the working
// text gives in every way a code page may convert the other units; what they leave
// undecided is converted and read as 8-bit text, as the module does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The module's reading of a reply: the plain number straight from UTF-16, else the
// value text straight from UTF-16 when that decides it, else from the working text.
vex::Result<std::int32_t> ChannelReading(std::u16string_view reply, fuzz::Conversion conversion) {
  if (const vex::PlainSpeed plain = vex::ReadPlainSpeedOfAsciiReply(reply); plain.read) return plain.speed;
  if (std::optional<vex::Result<std::int32_t>> speed = vex::ReadSpeedOfAsciiReply(reply))
    return std::move(*speed);
  return vex::ReadSpeed(fuzz::WorkingText(reply, conversion));
}

// The plain reading of `units` placed `skew` units into an allocation, after units
// of 's' and followed by `tail` units of 'p', so that a unit beside the text that the
// reading failed to leave out would make an "sp" with the text's first or last unit.
// Without a tail the text ends where the allocation does: the sanitizer stops a read
// past its end that is not one of the aligned blocks.
vex::PlainSpeed PlainReadingAtSkew(std::u16string_view units, std::size_t skew, std::size_t tail) {
  std::vector<char16_t> block(skew, u's');
  block.insert(block.end(), units.begin(), units.end());
  block.resize(block.size() + tail, u'p');
  return vex::ReadPlainSpeedOfAsciiReply(std::u16string_view(block.data() + skew, units.size()));
}

bool IsAscii(const std::string& bytes) {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// One to nine digits after an opening tag: what the plain reading is for.
bool IsPlainNumber(const std::string& reply, const std::string& value_text) {
  return reply.find("<speed>") != std::string::npos && !value_text.empty() && value_text.size() <= 9 &&
         value_text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  const std::string value_text = ReferenceValueText(reply);

  fuzz::RequireSameReading(vex::ReadSpeed(reply), value_text, fuzz::ReadInteger(value_text));

  const std::u16string units = fuzz::AsUtf16(reply);
  const std::vector<char16_t> exact(units.begin(), units.end());
  const std::u16string_view wide(exact.data(), exact.size());
  const std::optional<vex::Result<std::int32_t>> decided = vex::ReadSpeedOfAsciiReply(wide);
  // Where the reply starts in its block may change what the plain reading leaves to
  // the others, since it looks at whole blocks for units above ASCII, but never what
  // it decides.
  for (std::size_t placing = 0; placing < 16; ++placing) {
    const vex::PlainSpeed plain = PlainReadingAtSkew(wide, placing % 8, placing < 8 ? 0 : 8);
    if (plain.read) {
      fuzz::Require(decided && decided->ok() && **decided == plain.speed,
                    "the plain number differs from the UTF-16 reading's value");
    }
    if (IsAscii(reply)) {
      fuzz::Require(plain.read == IsPlainNumber(reply, value_text),
                    "the plain reading does not read exactly the plain numbers");
    }
  }
  if (IsAscii(reply)) {
    fuzz::Require(decided.has_value(), "an ASCII reply is left to the working text");
    fuzz::RequireSameReading(*decided, value_text, fuzz::ReadInteger(value_text));
  }
  for (const fuzz::Conversion conversion : fuzz::kConversions) {
    const std::string working = fuzz::WorkingText(wide, conversion);
    const std::string expected = ReferenceValueText(working);
    fuzz::RequireSameReading(ChannelReading(wide, conversion), expected, fuzz::ReadInteger(expected));
  }
  return 0;
}
