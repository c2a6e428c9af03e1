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

// The index of the first space, or the text's length when there is none. An ID is a
// few characters long: a loop finds its end sooner than a call of the C runtime's
// memchr, which string_view::find makes on the Windows build.
std::size_t FirstSpace(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] != ' ') ++i;
  return i;
}

// 1-based positions of the first "<speed>" and the first "</speed>", 0 when absent.
struct SpeedTags {
  std::int64_t open = 0;
  std::int64_t close = 0;
};

// Compared here rather than through memcmp: most candidates differ at their second
// character, and on the Windows build memcmp is a call into the C runtime DLL.
bool StartsWith(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (text[i] != prefix[i]) return false;
  }
  return true;
}

// Both tags begin with '<', so one pass finds the first of each and ends once it has
// both. Two string_view::find calls would scan the reply twice and, on the Windows
// build, call the C runtime's memchr and memcmp, imported functions, at every '<'.
SpeedTags FindSpeedTags(std::string_view reply) {
  SpeedTags tags;
  for (std::size_t i = 0; i < reply.size(); ++i) {
    if (reply[i] != '<') continue;
    const std::string_view rest = reply.substr(i);
    const auto position = static_cast<std::int64_t>(i) + 1;
    if (!tags.open && StartsWith(rest, kSpeedOpen)) {
      tags.open = position;
    } else if (!tags.close && StartsWith(rest, kSpeedClose)) {
      tags.close = position;
    }
    if (tags.open && tags.close) break;
  }
  return tags;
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
  const SpeedTags tags = FindSpeedTags(reply);
  const auto open_length = static_cast<std::int64_t>(kSpeedOpen.size());
  return Substring(reply, tags.open + open_length, tags.close - tags.open - open_length);
}

std::int32_t ReadSpeed(std::string_view reply) {
  return TextToInteger(SpeedValueText(reply));
}

}  // namespace vex
