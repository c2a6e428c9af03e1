// The host's replies: the list read as 8-bit working text, the speed read from the
// working text or, when converting could not change the reading, from the UTF-16
// reply itself.
#pragma once

#include <cstdint>
#include <cwchar>
#include <optional>
#include <string_view>

#include "core/result.h"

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

// The text between the first "<speed>" and the first "</speed>" of an info reply's
// working text, by the substring rule of the reply format (a missing or misplaced
// tag gives an empty or odd text, never a fault).
std::string_view SpeedValueText(std::string_view reply) noexcept;

// The speed of one download; fails with the conversion error quoting SpeedValueText.
Result<std::int32_t> ReadSpeed(std::string_view reply) noexcept;

// SpeedValueText of a UTF-16 reply when it is bound to equal that of the reply's
// working text in every ANSI code page: every code unit up to where the first tags
// have decided it (both found, or the end of the reply) lies below 0x80. Those units
// convert to the same bytes at the same positions; any other unit may become several
// bytes or, by a code page's best-fit mapping, a character of a tag. Nothing when
// such a unit comes first, or among the few units past the closing tag that the
// search reads as it goes.
std::optional<std::u16string_view> AsciiSpeedValueText(std::u16string_view reply) noexcept;

// The speed of a UTF-16 reply without converting it, when AsciiSpeedValueText
// decides the value text; fails as ReadSpeed would. Nothing when the reply must be
// converted and read with ReadSpeed.
std::optional<Result<std::int32_t>> ReadSpeedOfAsciiReply(std::u16string_view reply) noexcept;

// The reply as nearly every host writes it, decided with nothing to build: the speed
// of a reply that ReadSpeedOfAsciiReply decides and whose value text is a run of one
// to nine digits. Nothing for any other reply, which the readings above decide.
std::optional<std::int32_t> ReadPlainSpeedOfAsciiReply(std::u16string_view reply) noexcept;

// The same for wchar_t where it holds one UTF-16 unit, as on Windows.
#if WCHAR_MAX <= 0xFFFF
std::optional<Result<std::int32_t>> ReadSpeedOfAsciiReply(std::wstring_view reply) noexcept;
std::optional<std::int32_t> ReadPlainSpeedOfAsciiReply(std::wstring_view reply) noexcept;
#endif

}  // namespace vex
