// The host's replies: the list read as 8-bit working text, the speed read from the
// working text or, when converting could not change the reading, from the UTF-16
// reply itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <optional>
#include <string_view>

#include "core/result.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vex {

// Walks the reply of "GetDownloadIDsList": IDs each followed by one space. Every
// token is trimmed of characters of code 32 and below at both ends; an empty ID is
// an ID. A remainder without a space is the last ID. Linear in the reply's length.
class IdListWalk {
 public:
  explicit IdListWalk(std::string_view list) : rest_(list) {}

  // The next ID, or false when the list is exhausted. The view points into the list.
  bool Next(std::string_view& id) noexcept;

 private:
  std::string_view rest_;
};

// Walks the UTF-16 reply of "GetDownloadIDsList" where it lies, as IdListWalk walks
// the reply's working text, for as long as that is bound to give the same IDs in
// every ANSI code page: while each token, up to its space, is ASCII. Every code page
// keeps those units as the bytes of the same value, so the token and its trimming
// are the same; a unit of 0x80 or above may become a space, a control character or
// several bytes, and only the converter knows which. From the first token that holds
// one, the rest of the list must be converted and walked by IdListWalk: the
// tokens before it end at a space, on a character boundary, and a code page converts
// character by character.
//
// Unit is char16_t, or wchar_t where it holds one UTF-16 unit, as on Windows.
template <typename Unit>
class AsciiIdListWalk {
 public:
  enum class Step {
    kId,       // the next ID, a view into the list
    kEnd,      // the list is exhausted
    kConvert,  // rest() is to be converted and walked as working text
  };

  explicit AsciiIdListWalk(std::basic_string_view<Unit> list) noexcept
      : at_(list.data()), end_(list.data() + list.size()) {}

  // An ID is a few units and a space as a rule: one block of eight units tells where
  // it ends, and the call out of line is left to longer or odder tokens.
  Step Next(std::basic_string_view<Unit>& id) noexcept {
#if defined(__SSE2__)
    if (end_ - at_ >= kBlockUnits) {
      const std::size_t length = IdLetters(at_);
      if (length < kBlockUnits && at_[length] == ' ') return Took(length, id);
    }
#endif
    return NextToken(id);
  }

  // The list from the token that made Next answer kConvert.
  std::basic_string_view<Unit> rest() const noexcept {
    return {at_, static_cast<std::size_t>(end_ - at_)};
  }

 private:
  static constexpr std::ptrdiff_t kBlockUnits = 8;

#if defined(__SSE2__)
  // How many of the eight units at `units` lead with 0x21 to 0x7F, the units that
  // neither end an ID nor are trimmed from it nor depend on the code page. Signed
  // comparisons: a unit of 0x8000 or above is below 0x21.
  static std::size_t IdLetters(const Unit* units) noexcept {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units));
    const __m128i letters = _mm_and_si128(_mm_cmpgt_epi16(block, _mm_set1_epi16(0x20)),
                                          _mm_cmplt_epi16(block, _mm_set1_epi16(0x80)));
    // Two bits per unit; bit 16 and above are set, for a block of letters only.
    const auto others = ~static_cast<unsigned>(_mm_movemask_epi8(letters));
    return static_cast<std::size_t>(__builtin_ctz(others)) / 2;
  }
#endif

  Step Took(std::size_t length, std::basic_string_view<Unit>& id) noexcept {
    id = {at_, length};
    at_ += length + 1;
    return Step::kId;
  }

  Step NextToken(std::basic_string_view<Unit>& id) noexcept;

  const Unit* at_;
  const Unit* end_;
};

// The speed of one download, read from its value text: the text between the first
// "<speed>" and the first "</speed>" of an info reply's working text, by the substring
// rule of the reply format (a missing or misplaced tag gives an empty or odd text,
// never a fault). Fails with the conversion error quoting the value text.
Result<std::int32_t> ReadSpeed(std::string_view reply) noexcept;

// The speed of a UTF-16 reply without converting it, when its value text is bound to
// equal that of the reply's working text in every ANSI code page: every code unit up
// to where the first tags have decided it (both found, or the end of the reply) lies
// below 0x80. Those units convert to the same bytes at the same positions; any other
// unit may become several bytes or, by a code page's best-fit mapping, a character of
// a tag. Fails as ReadSpeed would. Nothing when such a unit comes first, or among the
// few units past the closing tag that the search reads as it goes: then the reply
// must be converted and read with ReadSpeed.
std::optional<Result<std::int32_t>> ReadSpeedOfAsciiReply(std::u16string_view reply) noexcept;

// The plain reading's answer: the speed, when `read`. An aggregate, unlike
// std::optional, so that a 32-bit Windows build hands it back in two registers rather
// than through memory: it is asked for every download.
struct PlainSpeed {
  std::int32_t speed;
  bool read;
};

// The reply as nearly every host writes it, decided with nothing to build: the speed
// of a reply that ReadSpeedOfAsciiReply decides and whose value text is a run of one
// to nine digits. Not read for any other reply, which the readings above decide, nor
// for one with a unit above ASCII after the closing tag in the 16-byte blocks read
// with it: which replies those are depends on where the reply lies in memory, the
// speed never.
PlainSpeed ReadPlainSpeedOfAsciiReply(std::u16string_view reply) noexcept;

// The same for wchar_t where it holds one UTF-16 unit, as on Windows.
#if WCHAR_MAX <= 0xFFFF
std::optional<Result<std::int32_t>> ReadSpeedOfAsciiReply(std::wstring_view reply) noexcept;
PlainSpeed ReadPlainSpeedOfAsciiReply(std::wstring_view reply) noexcept;
#endif

}  // namespace vex
