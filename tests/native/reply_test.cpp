#include "core/reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "outcome.h"

namespace vex {
namespace {

using namespace std::string_view_literals;

// Shows control characters, high bytes and units above 127 in a failure message.
template <typename Char>
std::string Visible(std::basic_string_view<Char> text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (Char c : text) {
    const auto code = static_cast<std::make_unsigned_t<Char>>(c);
    if (code >= 32 && code < 127) {
      shown += static_cast<char>(code);
      continue;
    }
    shown += sizeof(Char) == 1 ? "\\x" : "\\u";
    for (int shift = 8 * static_cast<int>(sizeof(Char)) - 4; shift >= 0; shift -= 4)
      shown += kHex[(code >> shift) & 15];
  }
  return shown;
}

std::string Visible(std::string_view text) {
  return Visible<char>(text);
}

// The UTF-16 reply whose every unit is the byte of an ASCII working text.
std::u16string Widened(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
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
    // Too long to be a number, and longer than what the UTF-16 reading narrows in place.
    {"<speed>12345678901234567890123456789012345678901234567890123456789012345</speed>",
     "12345678901234567890123456789012345678901234567890123456789012345", std::nullopt},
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

std::string Expected(const SpeedCase& c) {
  return c.speed ? std::to_string(*c.speed) : ConversionOutcome(c.value_text);
}

TEST(ReadSpeed, ReadsTheTextBetweenTheFirstTagsOrQuotesItInTheError) {
  for (const SpeedCase& c : kSpeedCases) {
    SCOPED_TRACE("reply: \"" + Visible(c.reply) + "\"");
    EXPECT_EQ(SpeedValueText(c.reply), c.value_text);
    EXPECT_EQ(Outcome(ReadSpeed(c.reply)), Expected(c));
  }
}

// An ASCII reply converts to the same bytes, so the UTF-16 reading must decide every
// case and agree with the working text's.
TEST(ReadSpeedOfAsciiReply, DecidesEveryAsciiReplyAsItsWorkingTextReads) {
  for (const SpeedCase& c : kSpeedCases) {
    SCOPED_TRACE("reply: \"" + Visible(c.reply) + "\"");
    const std::u16string reply = Widened(c.reply);
    EXPECT_EQ(AsciiSpeedValueText(reply), std::optional<std::u16string>(Widened(c.value_text)));
    const std::optional<Result<std::int32_t>> read = ReadSpeedOfAsciiReply(reply);
    if (!read) {
      ADD_FAILURE() << "left to the working text";
      continue;
    }
    EXPECT_EQ(Outcome(*read), Expected(c));
  }
}

// Units of 0x80 and above convert by the code page: to several bytes, or by best fit
// to an ASCII character ("\uFF1C" to '<' in code page 1252). Before the tags have
// decided the value text such a unit leaves the reading to the working text.
struct NonAsciiCase {
  std::u16string_view reply;
  std::optional<std::string> outcome;  // when the UTF-16 reading decides it
};

const NonAsciiCase kNonAsciiCases[] = {
    {u"\u00e9<speed>1</speed>", std::nullopt},
    {u"<speed>1\u00e9</speed>", std::nullopt},
    {u"<speed>\uFF11</speed>", std::nullopt},                  // a full-width digit
    {u"\uFF1Cspeed>2</speed><speed>1</speed>", std::nullopt},  // a full-width '<'
    {u"<speed>1</speed\uFF1E", std::nullopt},
    {u"\xD83D\xDE00<speed>1</speed>", std::nullopt},  // a surrogate pair
    {u"\xDE00<speed>1</speed>", std::nullopt},        // a lone surrogate
    // Units after the tags do not matter.
    {u"<speed>1234</speed><state>downloading</state>\u00e9", "1234"},
    {u"<speed>1234 </speed><state>downloading</state>\u00e9", ConversionOutcome("1234 ")},
    {u"</speed>abcd<speed>1234<state>waiting</state>\u00e9", ConversionOutcome("")},
    // Without both tags the end of the reply decides.
    {u"<speed>5 \u00e9", std::nullopt},
    {u"abcdef1500</speed><state>\u00e9</state>", std::nullopt},  // a "<speed>" could follow
    {u"\u00e9", std::nullopt},
    {u"\u0080", std::nullopt},
    {u"\u007f<speed>7</speed>", "7"},
};

TEST(ReadSpeedOfAsciiReply, LeavesEveryReplyWithAHighUnitBeforeTheDecisionToTheWorkingText) {
  for (const NonAsciiCase& c : kNonAsciiCases) {
    SCOPED_TRACE("reply: \"" + Visible(c.reply) + "\"");
    std::optional<std::string> outcome;
    if (const std::optional<Result<std::int32_t>> read = ReadSpeedOfAsciiReply(c.reply))
      outcome = Outcome(*read);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(AsciiSpeedValueText(c.reply).has_value(), c.outcome.has_value());
  }
}

}  // namespace
}  // namespace vex
