#include "core/reply.h"

#include <algorithm>
#include <type_traits>

#include "core/buffer.h"
#include "core/text.h"
#include "core/words.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vex {
namespace {

template <typename Char>
using Unsigned = std::make_unsigned_t<Char>;

template <typename Char>
std::uint32_t CodeOf(Char c) {
  return static_cast<Unsigned<Char>>(c);
}

// Blanks and control characters; bytes of 128 and above are letters of the code page.
template <typename Char>
bool IsBlankOrControl(Char c) {
  return CodeOf(c) <= 32;
}

template <typename Char>
std::basic_string_view<Char> TrimBlanksAndControls(std::basic_string_view<Char> text) {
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

// Two adjacent code units as one number, so that one comparison tests both.
constexpr std::uint32_t PairOf(char first, char second) {
  return static_cast<std::uint32_t>(first) | static_cast<std::uint32_t>(second) << 16;
}

template <typename Char>
std::uint32_t PairAt(const Char* units) {
  return CodeOf(units[0]) | CodeOf(units[1]) << 16;
}

// Whether the six units at `units` spell "speed>", the word both tags end in: three
// pairs of units, each compared as one number.
template <typename Char>
bool IsSpeedWordAt(const Char* units) {
  return PairAt(units) == PairOf('s', 'p') && PairAt(units + 2) == PairOf('e', 'e') &&
         PairAt(units + 4) == PairOf('d', '>');
}

// Both tags end in the word "speed>". A reply is searched for where an 's' is
// followed by a 'p', which seldom happens anywhere else in it; there the rest of the
// word and the one or two units before it tell whether a tag stands there and which.
// A search for '<' would stop at every tag, and a stop the branch predictor cannot
// foresee costs more than the comparisons.
//
// The search reads 16 bytes at a time where SSE2 is at hand, and collects the bits
// of every unit it reads, to tell at the end whether they were all ASCII.
template <typename Char>
class SpeedWordSearch {
 public:
  static_assert(sizeof(Char) == 1 || sizeof(Char) == 2, "8-bit text or UTF-16");

  explicit SpeedWordSearch(std::basic_string_view<Char> text) : units_(text.data()), size_(text.size()) {}

  // The index of the first "sp" at or after `from`, or the text's size.
  std::size_t Next(std::size_t from) {
    std::size_t at = from;
#if defined(__SSE2__)
    // Each unit is compared with the one after it, which must exist.
    for (; size_ - at > kBlockUnits; at += kBlockUnits) {
      if (const std::uint32_t starts = StartsInBlock(units_ + at))
        return at + static_cast<std::size_t>(__builtin_ctz(starts)) / sizeof(Char);
    }
#endif
    for (; at < size_; ++at) {
      seen_ |= CodeOf(units_[at]);
      if (units_[at] == 's' && at + 1 < size_ && units_[at + 1] == 'p') return at;
    }
    return size_;
  }

  bool ascii() const {
#if defined(__SSE2__)
    if (!VectorAscii()) return false;
#endif
    return (seen_ & 0xFF80u) == 0;
  }

 private:
#if defined(__SSE2__)
  static constexpr std::size_t kBlockUnits = 16 / sizeof(Char);

  static __m128i Load(const Char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  }

  static __m128i Equal(__m128i units, char c) {
    if constexpr (sizeof(Char) == 1) return _mm_cmpeq_epi8(units, _mm_set1_epi8(c));
    return _mm_cmpeq_epi16(units, _mm_set1_epi16(c));
  }

  // The "sp" starts in the block at `at`, as a mask with one bit per byte, every bit
  // of a unit set. All the block's units are collected, those past a start too.
  std::uint32_t StartsInBlock(const Char* at) {
    const __m128i here = Load(at);
    vector_seen_ = _mm_or_si128(vector_seen_, here);
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(Equal(here, 's'), Equal(Load(at + 1), 'p'))));
  }

  bool VectorAscii() const {
    if constexpr (sizeof(Char) == 1) return _mm_movemask_epi8(vector_seen_) == 0;
    const __m128i high = _mm_and_si128(vector_seen_, _mm_set1_epi16(static_cast<short>(0xFF80)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF;
  }

  __m128i vector_seen_ = _mm_setzero_si128();
#endif
  const Char* units_;
  std::size_t size_;
  std::uint32_t seen_ = 0;
};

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
  return PairAt(units) == PairOf('<', '/') && IsSpeedWordAt(units + 2);
}

template <typename Char>
std::uint32_t DigitValue(Char c) {
  return CodeOf(c) - '0';  // above 9 for every other character
}

// A speed is mostly a number right before the closing tag. A look along the digits
// that follow the opening tag finds that tag without scanning on to it, and reads
// the number on the way; the tag is the first closing one, since none came before
// the opening tag and none can start inside that tag or the digits.
template <typename Char>
void LookForCloseAfterDigits(const Char* units, std::size_t size, SpeedTags& found) {
  const std::size_t first = found.open - 1 + kOpenTagLength;
  // Past nine digits the scan finds the tag, and the value text is read in full.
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
  if (word == 0 || word + kSpeedWordLength > size || !IsSpeedWordAt(units + word)) return;
  const Char before = units[word - 1];
  if (before == '<') {
    if (found.open) return;
    found.open = word;  // the 1-based position of its '<'
    if (!found.close) LookForCloseAfterDigits(units, size, found);
  } else if (before == '/' && word >= 2 && units[word - 2] == '<') {
    if (!found.close) found.close = word - 1;
  }
}

// Stops once it has both tags: nothing after them can change the value text.
template <typename Char>
SpeedTags FindSpeedTags(std::basic_string_view<Char> text) {
  SpeedWordSearch<Char> search(text);
  SpeedTags found;
  for (std::size_t word = search.Next(0); word < text.size(); word = search.Next(word + 1)) {
    NoteTagEndingIn(text.data(), text.size(), word, found);
    if (found.complete()) break;
  }
  found.ascii = search.ascii();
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
  const std::size_t first = start - 1;
  return {reply.data() + first, std::min(tags.close - start, reply.size() - first)};
}

// The units of an ASCII value text are its working text's bytes. A short text, as
// any number is, narrows on the stack; only a long one (which cannot be a number,
// but must be quoted whole in the error) needs memory.
Result<std::int32_t> ReadAsciiValueText(std::u16string_view text) noexcept {
  constexpr std::size_t kOnTheStack = 64;
  char local[kOnTheStack];
  Text heap;
  char* narrow = local;
  if (text.size() > kOnTheStack) {
    if (!heap.Resize(text.size())) return Failure::OutOfMemory();
    narrow = heap.data();
  }
  for (std::size_t i = 0; i < text.size(); ++i) narrow[i] = static_cast<char>(text[i]);
  return TextToInteger({narrow, text.size()});
}

template <typename Char>
Result<std::int32_t> ReadValueText(std::basic_string_view<Char> reply, const SpeedTags& tags) noexcept {
  if (tags.number) return *tags.number;
  const std::basic_string_view<Char> text = ValueTextBetween(reply, tags);
  if constexpr (sizeof(Char) == 1) {
    return TextToInteger(text);
  } else {
    return ReadAsciiValueText({reinterpret_cast<const char16_t*>(text.data()), text.size()});
  }
}

#if defined(__SSE2__)
// The plain reply read in one pass, eight UTF-16 units at a time: the search for "sp"
// as above, then the tags compared whole, the digits told by a mask and their value
// made by multiply-adds, all in vector registers. It decides the same replies as
// FindSpeedTags with a number, and is held against it by the fuzz target.
namespace plain {

constexpr std::size_t kBlockUnits = 8;

template <typename Unit>
__m128i Load(const Unit* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

__m128i Repeated(int unit) {
  return _mm_set1_epi16(static_cast<short>(unit));
}

// Two bits per unit, both set where the unit's lanes compare true.
unsigned LaneBits(__m128i lanes) {
  return static_cast<unsigned>(_mm_movemask_epi8(lanes));
}

unsigned FirstLaneOf(unsigned bits) {
  return static_cast<unsigned>(__builtin_ctz(bits)) / 2;
}

// The eight units at `at` as a tag: "<speed>" and one unit more, or "</speed>".
template <typename Unit>
bool IsOpenTagAt(const Unit* at) {
  const __m128i tag = _mm_setr_epi16('<', 's', 'p', 'e', 'e', 'd', '>', 0);
  return (LaneBits(_mm_cmpeq_epi16(Load(at), tag)) & 0x3FFFu) == 0x3FFFu;
}

template <typename Unit>
bool IsCloseTagAt(const Unit* at) {
  const __m128i tag = _mm_setr_epi16('<', '/', 's', 'p', 'e', 'e', 'd', '>');
  return LaneBits(_mm_cmpeq_epi16(Load(at), tag)) == 0xFFFFu;
}

// The lanes of the digits 0 to 9; signed comparisons, so that no unit of 0x8000 and
// above passes.
__m128i DigitLanes(__m128i units) {
  return _mm_and_si128(_mm_cmpgt_epi16(units, Repeated('0' - 1)), _mm_cmplt_epi16(units, Repeated('9' + 1)));
}

// The number that the digits in `digit_lanes` of `units` spell, each followed by as
// many zeros as lanes follow it: the other lanes count as zero, and three
// multiply-adds join neighbours into numbers of two, four and eight digits.
std::uint32_t EightDigitValue(__m128i units, __m128i digit_lanes) {
  const __m128i digits = _mm_and_si128(_mm_sub_epi16(units, Repeated('0')), digit_lanes);
  const __m128i pairs = _mm_madd_epi16(digits, _mm_setr_epi16(10, 1, 10, 1, 10, 1, 10, 1));
  const __m128i quads =
      _mm_madd_epi16(_mm_packs_epi32(pairs, pairs), _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
  const __m128i eight =
      _mm_madd_epi16(_mm_packs_epi32(quads, quads), _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(eight));
}

// The inverse of 5^k modulo 2^32: an odd number's inverse, refined by Newton's steps,
// each of which doubles the bits that are right.
constexpr std::uint32_t InverseOfPowerOfFive(int k) {
  std::uint32_t power = 1;
  for (int i = 0; i < k; ++i) power *= 5;
  std::uint32_t inverse = power;  // right in three bits
  for (int step = 0; step < 4; ++step) inverse *= 2 - power * inverse;
  return inverse;
}

// A multiple of 10^k divided by it without a division: shifted by k, it is an exact
// multiple of 5^k, which the inverse takes away modulo 2^32.
std::uint32_t ExactQuotientByPowerOfTen(std::uint32_t multiple, unsigned k) {
  static constexpr std::uint32_t kInverses[8] = {
      InverseOfPowerOfFive(0), InverseOfPowerOfFive(1), InverseOfPowerOfFive(2), InverseOfPowerOfFive(3),
      InverseOfPowerOfFive(4), InverseOfPowerOfFive(5), InverseOfPowerOfFive(6), InverseOfPowerOfFive(7)};
  return (multiple >> k) * kInverses[k];
}

constexpr std::size_t kMostDigits = 9;
constexpr std::size_t kValueUnits = 2 * kBlockUnits;  // up to eight digits and the closing tag

// The plain number at `first`, the unit after "<speed>", with `left` units up to the
// end of the reply and at least kValueUnits readable: the digits told by a mask, their
// value made from the same block, the closing tag compared right after them.
template <typename Unit>
[[gnu::always_inline]] inline std::optional<std::int32_t> PlainNumberAt(const Unit* first, std::size_t left) {
  const __m128i digits = Load(first);
  const __m128i digit_lanes = DigitLanes(digits);
  const unsigned count = FirstLaneOf(~LaneBits(digit_lanes));  // bit 16 and above are set: at most 8
  if (count == 0) return std::nullopt;
  // Past the digits come the tag's units, which are no digits, so only the digits count.
  const std::uint32_t scaled = EightDigitValue(digits, digit_lanes);
  if (IsCloseTagAt(first + count))
    return static_cast<std::int32_t>(ExactQuotientByPowerOfTen(scaled, kBlockUnits - count));
  if (count < kBlockUnits || left < kMostDigits + kCloseTagLength || DigitValue(first[kBlockUnits]) > 9 ||
      !IsCloseTagAt(first + kMostDigits))
    return std::nullopt;
  return static_cast<std::int32_t>(scaled * 10 + DigitValue(first[kBlockUnits]));
}

// The number between "<speed>", whose 's' is at `word`, and a "</speed>" right after
// one to nine digits; nothing for any other value text. Near the end of the reply the
// blocks are read from a copy padded with zeros, which end any number and match no tag.
template <typename Unit>
std::optional<std::int32_t> NumberAfterOpenTag(const Unit* units, std::size_t size, std::size_t word) {
  const Unit* first = units + word + kSpeedWordLength;
  const std::size_t left = size - (word + kSpeedWordLength);
  Unit padded[kValueUnits];
  if (left < kValueUnits) {
    std::fill(std::copy(first, first + left, padded), padded + kValueUnits, Unit{});
    first = padded;
  }
  return PlainNumberAt(first, left);
}

enum class Candidate { kOpenTag, kCloseTag, kNeither };

// What the "sp" at `word` begins; the search has read at least two units past it.
template <typename Unit>
Candidate CandidateAt(const Unit* units, std::size_t size, std::size_t word) {
  if (word >= 1 && size - (word - 1) >= kBlockUnits && IsOpenTagAt(units + word - 1))
    return Candidate::kOpenTag;
  if (word >= 2 && size - (word - 2) >= kBlockUnits && IsCloseTagAt(units + word - 2))
    return Candidate::kCloseTag;
  return Candidate::kNeither;
}

// A unit of 0x80 or above reaches the top bit once 0x7F80 is added, saturating.
bool AllAscii(__m128i seen) {
  return (LaneBits(_mm_adds_epu16(seen, Repeated(0x7F80))) & 0xAAAAu) == 0;
}

// The blocks of sixteen bytes, at addresses that are multiples of 16, that hold the
// units of a text. Such a block never crosses a page, so it is read whole, the units
// beside the text included, which are then left out; the sanitizer is told that
// those reads are meant. A host's copy writes the middle of its text in such blocks
// too, and a load of exactly one of them takes its data from the store still in
// flight, where a load across two stores waits until both have reached the cache.
template <typename Unit>
class AlignedBlocks {
 public:
  AlignedBlocks(const Unit* units, std::size_t size)
      : first_(reinterpret_cast<const Unit*>(reinterpret_cast<std::uintptr_t>(units) & ~std::uintptr_t{15})),
        skew_(static_cast<std::size_t>(units - first_)),
        count_((skew_ + size + kBlockUnits - 1) / kBlockUnits) {}

  std::size_t count() const { return count_; }
  // Where the text's first unit lies in the first block.
  std::size_t skew() const { return skew_; }

  // Block `index`, which must be below count().
  [[gnu::no_sanitize_address]] __m128i operator[](std::size_t index) const {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(first_ + index * kBlockUnits));
  }

 private:
  const Unit* first_;
  std::size_t skew_;
  std::size_t count_;
};

// Sixteen units of two blocks in a row: where an "sp" ends in them. The units are
// packed into bytes, which keeps 's' and 'p' themselves and turns every other unit
// into another byte (0xFF, or 0 for those of 0x8000 and above).
class Window {
 public:
  Window(__m128i first, __m128i second) : first_(first), second_(second) {}

  // Keeps the lanes `from` to `to` (0 to 16) and makes the others zero, which is no
  // letter of a tag and ASCII.
  void Keep(std::size_t from, std::size_t to) {
    alignas(16) static constexpr std::uint16_t kRow[3 * kUnits] = {
        0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,
        0,      0,      0,      0,      0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
        0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0,      0,      0,      0,
        0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0,      0};
    const auto lanes = [](std::size_t at) { return Load(kRow + at); };
    first_ = _mm_and_si128(first_, _mm_and_si128(lanes(kUnits - from), lanes(2 * kUnits - to)));
    second_ = _mm_and_si128(
        second_, _mm_and_si128(lanes(kUnits + kBlockUnits - from), lanes(2 * kUnits + kBlockUnits - to)));
  }

  __m128i units() const { return _mm_or_si128(first_, second_); }

  // Bit i of the answer: a 'p' in lane i right after an 's', for i = 0 the 's' in the
  // last lane of the window before, which `carry` brings and takes on.
  unsigned SpeedWordEnds(unsigned& carry) const {
    const __m128i bytes = _mm_packus_epi16(first_, second_);
    const auto s = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('s'))));
    const auto p = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('p'))));
    const unsigned ends = p & (s << 1 | carry);
    carry = s >> (kUnits - 1);
    return ends;
  }

  static constexpr std::size_t kUnits = 2 * kBlockUnits;

 private:
  __m128i first_;
  __m128i second_;
};

// The fewest units a plain reply can have: "<speed>", a digit and "</speed>".
constexpr std::size_t kShortestPlainReply = kOpenTagLength + 1 + kCloseTagLength;

// Every unit before the opening tag lies in a window the search has read, and those
// of the tag, the digits and the closing tag compared equal to ASCII ones. A
// closing tag first makes the value text odd; the other readings decide it. The
// first and the last window leave out the lanes beside the text.
template <typename Unit>
std::optional<std::int32_t> ReadPlainReply(const Unit* units, std::size_t size) {
  if (size < kShortestPlainReply) return std::nullopt;
  const AlignedBlocks<Unit> blocks(units, size);
  __m128i seen = _mm_setzero_si128();
  unsigned carry = 0;
  // Lanes are counted from the first block's start, where the text begins skew() in.
  const std::size_t end = blocks.skew() + size;
  for (std::size_t block = 0; block < blocks.count(); block += 2) {
    const bool last = block + 2 >= blocks.count();
    const bool whole_pair = block + 1 < blocks.count();
    Window window(blocks[block], whole_pair ? blocks[block + 1] : _mm_setzero_si128());
    const std::size_t lane_base = block * kBlockUnits;
    if (block == 0 || last)
      window.Keep(block == 0 ? blocks.skew() : 0, std::min(Window::kUnits, end - lane_base));
    seen = _mm_or_si128(seen, window.units());
    for (unsigned ends = window.SpeedWordEnds(carry); ends; ends &= ends - 1) {
      const std::size_t p_lane = lane_base + static_cast<unsigned>(__builtin_ctz(ends));
      const std::size_t word = p_lane - 1 - blocks.skew();  // the 's', in the text
      const Candidate candidate = CandidateAt(units, size, word);
      if (candidate == Candidate::kCloseTag) return std::nullopt;
      if (candidate == Candidate::kOpenTag) {
        if (!AllAscii(seen)) return std::nullopt;
        return NumberAfterOpenTag(units, size, word);
      }
    }
  }
  return std::nullopt;
}

}  // namespace plain
#endif

template <typename Unit>
PlainSpeed ReadPlainAsciiReply(std::basic_string_view<Unit> reply) noexcept {
#if defined(__SSE2__)
  const std::optional<std::int32_t> number = plain::ReadPlainReply(reply.data(), reply.size());
#else
  const SpeedTags tags = FindSpeedTags(reply);
  const std::optional<std::int32_t> number = tags.ascii ? tags.number : std::nullopt;
#endif
  return {number.value_or(0), number.has_value()};
}

template <typename Unit>
std::optional<Result<std::int32_t>> ReadAsciiReply(std::basic_string_view<Unit> reply) noexcept {
  const SpeedTags tags = FindSpeedTags(reply);
  if (!tags.ascii) return std::nullopt;
  return ReadValueText(reply, tags);
}

}  // namespace

bool IdListWalk::Next(std::string_view& id) noexcept {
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
  id = TrimBlanksAndControls(std::string_view(rest_.data(), space + 1));
  rest_.remove_prefix(space + 1);
  return true;
}

// A token that the block in Next could not decide: a long ID is stepped over eight
// letters at a time, the rest unit by unit, noting whether any lies above ASCII.
template <typename Unit>
typename AsciiIdListWalk<Unit>::Step AsciiIdListWalk<Unit>::NextToken(
    std::basic_string_view<Unit>& id) noexcept {
  if (at_ == end_) return Step::kEnd;
  const Unit* space = at_;
#if defined(__SSE2__)
  while (end_ - space >= kBlockUnits) {
    const std::size_t letters = IdLetters(space);
    space += letters;
    if (letters < kBlockUnits) break;
  }
#endif
  std::uint32_t seen = 0;
  for (; space != end_ && *space != ' '; ++space) seen |= CodeOf(*space);
  if (seen >= 0x80) return Step::kConvert;
  // As in IdListWalk: a remainder without a space is the last ID, unless it is blanks
  // and control characters alone.
  id = TrimBlanksAndControls(std::basic_string_view<Unit>(at_, static_cast<std::size_t>(space - at_)));
  if (space == end_) {
    at_ = end_;
    return id.empty() ? Step::kEnd : Step::kId;
  }
  at_ = space + 1;
  return Step::kId;
}

template class AsciiIdListWalk<char16_t>;
#if WCHAR_MAX <= 0xFFFF
template class AsciiIdListWalk<wchar_t>;
#endif

Result<std::int32_t> ReadSpeed(std::string_view reply) noexcept {
  return ReadValueText(reply, FindSpeedTags(reply));
}

std::optional<Result<std::int32_t>> ReadSpeedOfAsciiReply(std::u16string_view reply) noexcept {
  return ReadAsciiReply(reply);
}

PlainSpeed ReadPlainSpeedOfAsciiReply(std::u16string_view reply) noexcept {
  return ReadPlainAsciiReply(reply);
}

#if WCHAR_MAX <= 0xFFFF
std::optional<Result<std::int32_t>> ReadSpeedOfAsciiReply(std::wstring_view reply) noexcept {
  return ReadAsciiReply(reply);
}

PlainSpeed ReadPlainSpeedOfAsciiReply(std::wstring_view reply) noexcept {
  return ReadPlainAsciiReply(reply);
}
#endif

}  // namespace vex
