#include "core/reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/failure.h"

namespace vex {
namespace {

using namespace std::string_view_literals;

// Shows control characters and high bytes of a list in a failure message.
std::string Visible(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte < 127) {
      shown += c;
    } else {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
    }
  }
  return shown;
}

struct WalkCase {
  std::string_view list;
  std::vector<std::string> ids;
};

const WalkCase kWalkCases[] = {
    {"12 15 ", {"12", "15"}},
    {"", {}},
    {"12  15 ", {"12", "", "15"}},
    {" 12 ", {"", "12"}},
    {"\t12\r\n 15\t ", {"12", "15"}},
    // Octal escapes: three digits each, so the digits after them stay digits.
    {"\00112\037 \17715 ", {"12", "\17715"}},  // 127 is not a control character here
    {"\00012\000 "sv, {"12"}},
    {"\24012\351 ", {"\24012\351"}},  // bytes above 127 are letters of the code page
    {"12 15", {"12", "15"}},
    {"12 \t15\r\n", {"12", "15"}},
    {"12", {"12"}},
    {" ", {""}},
    {"12 15   ", {"12", "15", "", ""}},
    {"12 15 \r\n", {"12", "15"}},  // a line break after the last space is no ID
    {"\r\n", {}},
    {"a-1 {b2} ", {"a-1", "{b2}"}},
};

TEST(IdListWalk, YieldsEveryTrimmedIdInOrderAsViewsIntoTheList) {
  for (const WalkCase& c : kWalkCases) {
    SCOPED_TRACE("list: \"" + Visible(c.list) + "\"");
    IdListWalk walk(c.list);
    std::vector<std::string> ids;
    std::string_view id;
    while (ids.size() <= c.list.size() && walk.Next(id)) {
      EXPECT_TRUE(id.empty() ||
                  (id.data() >= c.list.data() && id.data() + id.size() <= c.list.data() + c.list.size()))
          << "ID \"" << Visible(id) << "\" lies outside the list";
      ids.emplace_back(id);
    }
    EXPECT_EQ(ids, c.ids);
    EXPECT_FALSE(walk.Next(id)) << "the walk goes on after its end";
  }
}

struct SpeedCase {
  std::string_view reply;
  std::string_view value_text;
  std::optional<std::int32_t> speed;  // nothing: the value text is not an integer
};

const SpeedCase kSpeedCases[] = {
    {"<speed>1500</speed>", "1500", 1500},
    {"<id>12</id><speed>1500</speed><size>99</size>", "1500", 1500},
    {"<speed>  1500</speed>", "  1500", 1500},
    {"<speed>1500 </speed>", "1500 ", std::nullopt},
    {"<speed>\t1500</speed>", "\t1500", std::nullopt},
    {"<speed>-20</speed>", "-20", -20},
    {"<speed>$1F</speed>", "$1F", 31},
    {"<speed>2147483647</speed>", "2147483647", 2147483647},
    {"<speed>2147483648</speed>", "2147483648", std::nullopt},
    {"<speed>1</speed><speed>2</speed>", "1", 1},
    {"<speed><speed>5</speed>", "<speed>5", std::nullopt},
    {"", "", std::nullopt},
    {"<size>1500</size>", "", std::nullopt},
    {"<SPEED>1500</SPEED>", "", std::nullopt},
    {"<Speed>1500</Speed>", "", std::nullopt},
    {"</speed><speed>1500", "", std::nullopt},
    {"<speed>1500", "", std::nullopt},
    {"<speed>", "", std::nullopt},
    {"<speed></speed>", "", std::nullopt},
    // Without an opening tag the value starts at the seventh character.
    {"abcdef1500</speed>", "1500", 1500},
    {"<sped>-7</speed>", "-7", -7},
    {"abcdefg</speed>", "g", std::nullopt},
    {"abcdef</speed>", "", std::nullopt},
    {"abc</speed>", "", std::nullopt},
    {"</speed>", "", std::nullopt},
};

TEST(ReadSpeed, ReadsTheTextBetweenTheFirstTagsOrQuotesItInTheError) {
  for (const SpeedCase& c : kSpeedCases) {
    SCOPED_TRACE("reply: \"" + Visible(c.reply) + "\"");
    EXPECT_EQ(SpeedValueText(c.reply), c.value_text);
    if (c.speed) {
      EXPECT_EQ(ReadSpeed(c.reply), *c.speed);
    } else {
      try {
        ReadSpeed(c.reply);
        ADD_FAILURE() << "accepted";
      } catch (const ConversionError& e) {
        EXPECT_EQ(std::string(e.what()), "'" + std::string(c.value_text) + "' is not a valid integer value");
      }
    }
  }
}

}  // namespace
}  // namespace vex
