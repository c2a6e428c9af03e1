#include "core/reply.h"

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>

#include "core/text.h"
#include "core/words.h"

namespace vex {
namespace {

// Blanks and control characters; bytes of 128 and above are letters of the code page.
bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::string_view TrimBlanksAndControls(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

// Whether any of four bytes, loaded as one word, is a space: the word has a zero
// byte where it had a space once the spaces are XOR-ed away, and the subtraction
// borrows out of a zero byte only.
bool HoldsSpace(const char* bytes) {
  const std::uint32_t zeroed = LoadWord(bytes) ^ 0x20202020u;
  return ((zeroed - 0x01010101u) & ~zeroed & 0x80808080u) != 0;
}

// The index of the first space among four bytes that hold one.
std::size_t FirstSpaceOfFour(const char* bytes) {
  if (bytes[0] == ' ') return 0;
  if (bytes[1] == ' ') return 1;
  return bytes[2] == ' ' ? 2 : 3;
}

// The index of the first space, or the text's length when there is none. An ID is a
// few characters long, so this steps over four of them at a time rather than
// calling the C runtime's memchr, which string_view::find does on the Windows build.
std::size_t FirstSpace(std::string_view text) {
  std::size_t i = 0;
  for (; i + 4 <= text.size(); i += 4) {
    if (HoldsSpace(text.data() + i)) return i + FirstSpaceOfFour(text.data() + i);
  }
  while (i < text.size() && text[i] != ' ') ++i;
  return i;
}

template <typename Char>
using Unsigned = std::make_unsigned_t<Char>;

template <typename Char>
std::uint32_t CodeOf(Char c) {
  return static_cast<Unsigned<Char>>(c);
}

// Two adjacent code units as one number, so that one comparison tests both.
constexpr std::uint32_t PairOf(char first, char second) {
  return static_cast<std::uint32_t>(first) | static_cast<std::uint32_t>(second) << 16;
}

template <typename Char>
std::uint32_t PairAt(const Char* units) {
  return CodeOf(units[0]) | CodeOf(units[1]) << 16;
}

// Both tags end in "speed>": a reply is searched for that word alone, and the one
// or two units before it tell which tag it closes.
//
// Four pairs of adjacent units lie inside the word before its last unit: "sp",
// "pe", "ee", "ed". Whatever index the word starts at, exactly one of its first four
// units stands at an index divisible by four, so looking at the pair at every fourth
// index finds every occurrence. The search stops only where the reply holds one of
// those pairs: a search for '<' would stop at every tag, and a stop the branch
// predictor cannot foresee costs more than the comparisons.
constexpr std::size_t kSampleStride = 4;

// The four pairs fall into four different slots of eight by the top bits of their
// product with a constant, so one multiplication, one look-up and one comparison
// test a pair. An empty slot holds a pair that belongs to another slot, which
// nothing hashing to the empty one can equal.
struct SpeedWordPair {
  std::uint32_t pair;
  int offset;  // how far into "speed>" it stands
};

constexpr std::size_t SlotOf(std::uint32_t pair) {
  return (pair * 0x9E3779B1u) >> 29;
}

constexpr std::uint32_t kSpeedWord[] = {PairOf('s', 'p'), PairOf('p', 'e'), PairOf('e', 'e'),
                                        PairOf('e', 'd')};

constexpr std::array<SpeedWordPair, 8> SpeedWordPairs() {
  std::array<SpeedWordPair, 8> slots{};
  for (SpeedWordPair& slot : slots) slot = {kSpeedWord[0], -1};
  for (int offset = 0; offset < 4; ++offset) slots[SlotOf(kSpeedWord[offset])] = {kSpeedWord[offset], offset};
  return slots;
}

constexpr std::array<SpeedWordPair, 8> kSpeedWordPairs = SpeedWordPairs();

static_assert(kSpeedWordPairs[SlotOf(kSpeedWord[0])].offset == 0 &&
                  kSpeedWordPairs[SlotOf(kSpeedWord[1])].offset == 1 &&
                  kSpeedWordPairs[SlotOf(kSpeedWord[2])].offset == 2 &&
                  kSpeedWordPairs[SlotOf(kSpeedWord[3])].offset == 3,
              "the four pairs need four slots");

// How far into "speed>" the pair at a sampled index stands, or -1 for none of its pairs.
int OffsetInSpeedWord(std::uint32_t pair) {
  const SpeedWordPair& slot = kSpeedWordPairs[SlotOf(pair)];
  return slot.pair == pair ? slot.offset : -1;
}

template <typename Char>
bool IsSpeedLoadWord(const Char* units) {
  return PairAt(units) == PairOf('s', 'p') && PairAt(units + 2) == PairOf('e', 'e') &&
         PairAt(units + 4) == PairOf('d', '>');
}

// Every bit set in four adjacent units, from whole words: a load or two per four
// units. Only the OR of the words matters, so their byte order does not.
template <typename Char>
std::uint32_t BitsOfFourUnits(const Char* units) {
  static_assert(sizeof(Char) == 1 || sizeof(Char) == 2, "8-bit text or UTF-16");
  if constexpr (sizeof(Char) == 1) {
    return LoadWord(units);
  } else {
    return LoadWord(units) | LoadWord(units + 2);
  }
}

// The bits above 0x7F of every unit in a word.
template <typename Char>
constexpr std::uint32_t kNonAsciiBits = sizeof(Char) == 1 ? 0x80808080u : 0xFF80FF80u;

// What a search of a reply found: the 1-based positions of the first "<speed>" and
// the first "</speed>", 0 when absent; whether every unit it read lay below 0x80;
// and, when the value text is a run of one to nine digits, the number it reads as
// (such a run is always a valid integer).
struct SpeedTags {
  std::size_t open = 0;
  std::size_t close = 0;
  bool ascii = true;
  std::optional<std::int32_t> number;

  bool complete() const { return open && close; }
};

constexpr std::size_t kOpenTagLength = 7;    // "<speed>"
constexpr std::size_t kCloseTagLength = 8;   // "</speed>"
constexpr std::size_t kSpeedWordLength = 6;  // "speed>"
constexpr std::size_t kDigitsThatAlwaysFit = 9;

template <typename Char>
bool IsCloseTagAt(const Char* units) {
  return PairAt(units) == PairOf('<', '/') && IsSpeedLoadWord(units + 2);
}

template <typename Char>
std::uint32_t DigitValue(Char c) {
  return CodeOf(c) - '0';  // above 9 for every other character
}

// A speed is mostly a number right before the closing tag. A look along the digits
// that follow the opening tag finds that tag without sampling on to it, and reads
// the number on the way; the tag is the first closing one, since none came before
// the opening tag and none can start inside that tag or the digits.
template <typename Char>
void LookForCloseAfterDigits(const Char* units, std::size_t size, SpeedTags& found) {
  const std::size_t first = found.open - 1 + kOpenTagLength;
  // Past nine digits the sampling finds the tag, and the value text is read in full.
  const std::size_t last = std::min(size, first + kDigitsThatAlwaysFit);
  std::size_t at = first;
  std::uint32_t value = 0;
  for (std::uint32_t digit; at < last && (digit = DigitValue(units[at])) <= 9; ++at)
    value = value * 10 + digit;
  if (at + kCloseTagLength > size || !IsCloseTagAt(units + at)) return;
  found.close = at + 1;
  if (at > first) found.number = static_cast<std::int32_t>(value);
}

// Notes the tag whose "speed>" starts at index `word`. The search meets the words in
// the order of their positions, so the first tag of each kind is the one kept.
template <typename Char>
void NoteTagEndingIn(const Char* units, std::size_t size, std::size_t word, SpeedTags& found) {
  if (word == 0 || word + kSpeedWordLength > size || !IsSpeedLoadWord(units + word)) return;
  const Char before = units[word - 1];
  if (before == '<') {
    if (found.open) return;
    found.open = word;  // the 1-based position of its '<'
    if (!found.close) LookForCloseAfterDigits(units, size, found);
  } else if (before == '/' && word >= 2 && units[word - 2] == '<') {
    if (!found.close) found.close = word - 1;
  }
}

// Notes the tag that a sampled pair `offset` units into "speed>" may belong to, and
// tells whether the search is complete.
template <typename Char>
bool NoteTagAround(const Char* units, std::size_t size, std::size_t i, int offset, SpeedTags& found) {
  const auto back = static_cast<std::size_t>(offset);
  if (back <= i) NoteTagEndingIn(units, size, i - back, found);
  return found.complete();
}

template <typename Char>
bool IsAscii(std::uint32_t seen) {
  return (seen & kNonAsciiBits<Char>) == 0;
}

// Stops once it has both tags: nothing after them can change the value text. The
// bits of the units read are collected as it goes and judged once at the end. Two
// samples a round halve the loop's own counting and testing.
template <typename Char>
SpeedTags FindSpeedTags(std::basic_string_view<Char> text) {
  const Char* const units = text.data();
  const std::size_t size = text.size();
  const Char* const end = units + size;
  SpeedTags found;
  // Whether the sample at `at` completes the search.
  const auto completes = [&](const Char* at) {
    const int offset = OffsetInSpeedWord(PairAt(at));
    return offset >= 0 && NoteTagAround(units, size, static_cast<std::size_t>(at - units), offset, found);
  };
  std::uint32_t seen = 0;
  const Char* at = units;
  for (; end - at >= static_cast<std::ptrdiff_t>(2 * kSampleStride); at += 2 * kSampleStride) {
    seen |= BitsOfFourUnits(at) | BitsOfFourUnits(at + kSampleStride);
    if (completes(at) || completes(at + kSampleStride)) break;
  }
  if (!found.complete()) {
    for (const Char* unit = at; unit != end; ++unit) seen |= CodeOf(*unit);
    for (; end - at >= 2 && !completes(at); at += kSampleStride) {
    }
  }
  found.ascii = IsAscii<Char>(seen);
  return found;
}

// The substring from the 1-based position open + 7 with close - open - 7 characters:
// empty when the count is not positive or the start lies beyond the end, cut short
// at the end. Unsigned throughout: open + 7 is at least 7, so no start lies before
// the text.
template <typename Char>
std::basic_string_view<Char> ValueTextBetween(std::basic_string_view<Char> reply, const SpeedTags& tags) {
  const std::size_t start = tags.open + kOpenTagLength;
  if (tags.close <= start || start > reply.size()) return {};
  return reply.substr(start - 1, tags.close - start);
}

template <typename Char>
std::int32_t ReadValueText(std::basic_string_view<Char> reply, const SpeedTags& tags) {
  if (tags.number) return *tags.number;
  const std::basic_string_view<Char> text = ValueTextBetween(reply, tags);
  if constexpr (sizeof(Char) == 1) {
    return TextToInteger(text);
  } else {
    // The units of an ASCII value text are its working text's bytes.
    std::string narrow(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) narrow[i] = static_cast<char>(text[i]);
    return TextToInteger(narrow);
  }
}

template <typename Unit>
std::optional<std::basic_string_view<Unit>> AsciiValueText(std::basic_string_view<Unit> reply) {
  const SpeedTags tags = FindSpeedTags(reply);
  if (!tags.ascii) return std::nullopt;
  return ValueTextBetween(reply, tags);
}

template <typename Unit>
std::optional<std::int32_t> ReadAsciiReply(std::basic_string_view<Unit> reply) {
  const SpeedTags tags = FindSpeedTags(reply);
  if (!tags.ascii) return std::nullopt;
  return ReadValueText(reply, tags);
}

}  // namespace

bool IdListWalk::Next(std::string_view& id) {
  if (rest_.empty()) return false;
  const std::size_t space = FirstSpace(rest_);
  if (space == rest_.size()) {
    // The host ends every ID with a space. A remainder without one is the last ID, so
    // a list that lacks the final space loses nothing; a remainder of blanks and
    // control characters alone (a line break after the last space) is no download.
    id = TrimBlanksAndControls(rest_);
    rest_ = {};
    return !id.empty();
  }
  id = TrimBlanksAndControls(rest_.substr(0, space + 1));
  rest_.remove_prefix(space + 1);
  return true;
}

std::string_view SpeedValueText(std::string_view reply) {
  return ValueTextBetween(reply, FindSpeedTags(reply));
}

std::int32_t ReadSpeed(std::string_view reply) {
  return ReadValueText(reply, FindSpeedTags(reply));
}

std::optional<std::u16string_view> AsciiSpeedValueText(std::u16string_view reply) {
  return AsciiValueText(reply);
}

std::optional<std::int32_t> ReadSpeedOfAsciiReply(std::u16string_view reply) {
  return ReadAsciiReply(reply);
}

#if WCHAR_MAX <= 0xFFFF
std::optional<std::int32_t> ReadSpeedOfAsciiReply(std::wstring_view reply) {
  return ReadAsciiReply(reply);
}
#endif

}  // namespace vex
