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

template <typename Char>
bool IsSpeedLoadWord(const Char* units) {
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
  return PairAt(units) == PairOf('<', '/') && IsSpeedLoadWord(units + 2);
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

template <typename Unit>
std::optional<std::basic_string_view<Unit>> AsciiValueText(std::basic_string_view<Unit> reply) noexcept {
  const SpeedTags tags = FindSpeedTags(reply);
  if (!tags.ascii) return std::nullopt;
  return ValueTextBetween(reply, tags);
}

template <typename Unit>
std::optional<std::int32_t> ReadPlainAsciiReply(std::basic_string_view<Unit> reply) noexcept {
  const SpeedTags tags = FindSpeedTags(reply);
  if (!tags.ascii) return std::nullopt;
  return tags.number;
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
  id = TrimBlanksAndControls({rest_.data(), space + 1});
  rest_.remove_prefix(space + 1);
  return true;
}

std::string_view SpeedValueText(std::string_view reply) noexcept {
  return ValueTextBetween(reply, FindSpeedTags(reply));
}

Result<std::int32_t> ReadSpeed(std::string_view reply) noexcept {
  return ReadValueText(reply, FindSpeedTags(reply));
}

std::optional<std::u16string_view> AsciiSpeedValueText(std::u16string_view reply) noexcept {
  return AsciiValueText(reply);
}

std::optional<Result<std::int32_t>> ReadSpeedOfAsciiReply(std::u16string_view reply) noexcept {
  return ReadAsciiReply(reply);
}

std::optional<std::int32_t> ReadPlainSpeedOfAsciiReply(std::u16string_view reply) noexcept {
  return ReadPlainAsciiReply(reply);
}

#if WCHAR_MAX <= 0xFFFF
std::optional<Result<std::int32_t>> ReadSpeedOfAsciiReply(std::wstring_view reply) noexcept {
  return ReadAsciiReply(reply);
}

std::optional<std::int32_t> ReadPlainSpeedOfAsciiReply(std::wstring_view reply) noexcept {
  return ReadPlainAsciiReply(reply);
}
#endif

}  // namespace vex
