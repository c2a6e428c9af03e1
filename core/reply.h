// The host's replies, read as 8-bit working text.
#pragma once

#include <cstdint>
#include <string_view>

namespace vex {

// Walks the reply of "GetDownloadIDsList": IDs each followed by one space. Every
// token is trimmed of characters of code 32 and below at both ends; an empty ID is
// an ID. A remainder without a space is the last ID. Linear in the reply's length.
class IdListWalk {
 public:
  explicit IdListWalk(std::string_view list) : rest_(list) {}

  // The next ID, or false when the list is exhausted. The view points into the list.
  bool Next(std::string_view& id);

 private:
  std::string_view rest_;
};

// The text between the first "<speed>" and the first "</speed>" of an info reply,
// by the substring rule of the reply format (a missing or misplaced tag gives an
// empty or odd text, never a fault).
std::string_view SpeedValueText(std::string_view reply);

// The speed of one download; throws ConversionError quoting SpeedValueText.
std::int32_t ReadSpeed(std::string_view reply);

}  // namespace vex
