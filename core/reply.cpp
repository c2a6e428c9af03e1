#include "core/reply.h"

#include "core/text.h"

namespace vex {
namespace {

constexpr std::string_view kSpeedOpen = "<speed>";
constexpr std::string_view kSpeedClose = "</speed>";

// Blanks and control characters; bytes of 128 and above are letters of the code page.
bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::string_view TrimBlanksAndControls(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

// 1-based position of the first occurrence of `tag`, 0 when it is absent.
std::int64_t PositionOf(std::string_view text, std::string_view tag) {
  const std::size_t found = text.find(tag);
  return found == std::string_view::npos ? 0 : static_cast<std::int64_t>(found) + 1;
}

// `count` characters from the 1-based position `start`: empty when the start lies
// beyond the end or the count is negative, cut short at the end of the text.
std::string_view Substring(std::string_view text, std::int64_t start, std::int64_t count) {
  const auto length = static_cast<std::int64_t>(text.size());
  if (start < 1) start = 1;
  if (start > length || count <= 0) return {};
  const std::int64_t available = length - start + 1;
  if (count > available) count = available;
  return text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
}

}  // namespace

bool IdListWalk::Next(std::string_view& id) {
  if (rest_.empty()) return false;
  const std::size_t space = rest_.find(' ');
  if (space == std::string_view::npos) {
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
  const std::int64_t open = PositionOf(reply, kSpeedOpen);
  const std::int64_t close = PositionOf(reply, kSpeedClose);
  const auto open_length = static_cast<std::int64_t>(kSpeedOpen.size());
  return Substring(reply, open + open_length, close - open - open_length);
}

std::int32_t ReadSpeed(std::string_view reply) {
  return TextToInteger(SpeedValueText(reply));
}

}  // namespace vex
