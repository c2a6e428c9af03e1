#include "core/reply.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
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

// A UTF-16 text in a block of exactly its size, so that the sanitizer stops any read
// past its end: the walk and the readings load sixteen bytes at a time.
class ExactUnits {
 public:
  explicit ExactUnits(std::u16string_view text) : units_(new char16_t[text.size()]), size_(text.size()) {
    std::copy(text.begin(), text.end(), units_.get());
  }
  std::u16string_view view() const { return {units_.get(), size_}; }

 private:
  std::unique_ptr<char16_t[]> units_;
  std::size_t size_;
};

// Each byte as the unit of the same value, and back: the code page ISO 8859-1, whose
// working text of a list the channel's walk must reproduce.
std::u16string Latin1Units(std::string_view bytes) {
  std::u16string units;
  for (char c : bytes) units += static_cast<char16_t>(static_cast<unsigned char>(c));
  return units;
}

std::string Latin1Bytes(std::u16string_view units) {
  std::string bytes;
  for (char16_t unit : units) bytes += static_cast<char>(unit <= 0xFF ? unit : '?');
  return bytes;
}

// The IDs as the channel takes them from a UTF-16 list: where they lie while the
// tokens are ASCII, then from the working text of the rest.
std::vector<std::string> IdsTakenFrom(std::u16string_view list) {
  AsciiIdListWalk<char16_t> walk(list);
  std::vector<std::string> ids;
  std::u16string_view id;
  for (std::size_t steps = 0; steps <= list.size(); ++steps) {
    const AsciiIdListWalk<char16_t>::Step step = walk.Next(id);
    if (step == AsciiIdListWalk<char16_t>::Step::kEnd) return ids;
    if (step == AsciiIdListWalk<char16_t>::Step::kConvert) break;
    EXPECT_TRUE(id.empty() ||
                (id.data() >= list.data() && id.data() + id.size() <= list.data() + list.size()));
    ids.push_back(Latin1Bytes(id));
  }
  const std::string rest = Latin1Bytes(walk.rest());
  IdListWalk converted(rest);
  std::string_view converted_id;
  while (ids.size() <= list.size() && converted.Next(converted_id)) ids.emplace_back(converted_id);
  return ids;
}

TEST(AsciiIdListWalk, TakesTheIdsOfEveryListAsTheWalkOfItsWorkingText) {
  for (const WalkCase& c : kWalkCases) {
    SCOPED_TRACE("list: \"" + Visible(c.list) + "\"");
    const ExactUnits list(Latin1Units(c.list));
    EXPECT_EQ(IdsTakenFrom(list.view()), c.ids);
  }
}

// IDs of every length around the eight units the walk reads at once, each with one
// unit above ASCII at every place or none, between ASCII IDs: every token is taken
// where it lies or handed over at the right one.
TEST(AsciiIdListWalk, AgreesWithTheWorkingTextForIdsOfEveryLengthWithAHighUnitAnywhere) {
  const char16_t kHighUnits[] = {0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xD800, 0xFFFF};
  for (std::size_t length = 0; length <= 20; ++length) {
    for (std::size_t high = 0; high <= length; ++high) {  // `length`: none
      for (char16_t unit : kHighUnits) {
        std::u16string id;
        for (std::size_t i = 0; i < length; ++i) id += static_cast<char16_t>(i == high ? unit : u'a' + i);
        for (const std::u16string& list :
             {u"1 " + id + u" 2 ", id + u" 12345678 ", u"\t" + id + u"\r\n", id}) {
          SCOPED_TRACE("list: \"" + Visible(std::u16string_view(list)) + "\"");
          const ExactUnits exact(list);
          std::vector<std::string> expected;
          const std::string working_text = Latin1Bytes(list);
          IdListWalk walk(working_text);
          for (std::string_view taken; walk.Next(taken);) expected.emplace_back(taken);
          EXPECT_EQ(IdsTakenFrom(exact.view()), expected);
        }
      }
    }
  }
}

struct HandOverCase {
  std::u16string_view list;
  std::vector<std::string> ids;  // taken where they lie
  std::u16string_view rest;      // from the token that holds a unit above ASCII
};

const HandOverCase kHandOverCases[] = {
    {u"12 \u00e9 34 ", {"12"}, u"\u00e9 34 "},
    {u"\u0080", {}, u"\u0080"},
    {u"1234567\u00ff 8 ", {}, u"1234567\u00ff 8 "},                  // the last unit of a block
    {u"12345678\u0100 9 ", {}, u"12345678\u0100 9 "},                // past a block of letters
    {u"abcdefghijklmnopq\u7fff ", {}, u"abcdefghijklmnopq\u7fff "},  // in a later block
    {u"1 2 3 \u8000", {"1", "2", "3"}, u"\u8000"},                   // negative as a signed unit
    {u"1 \uffff\t2 ", {"1"}, u"\uffff\t2 "},
    {u"\t1\u3000 2 ", {}, u"\t1\u3000 2 "},             // a code page may make the ideographic space a space
    {u"123456789 \xD800 ", {"123456789"}, u"\xD800 "},  // a lone surrogate
    {u"\u007f1 \r\n", {"\1771"}, u""},                  // 0x7F is ASCII, and no blank
};

TEST(AsciiIdListWalk, HandsTheRestOverFromTheFirstTokenThatHoldsAUnitAboveAscii) {
  for (const HandOverCase& c : kHandOverCases) {
    SCOPED_TRACE("list: \"" + Visible(c.list) + "\"");
    const ExactUnits list(c.list);
    AsciiIdListWalk<char16_t> walk(list.view());
    std::vector<std::string> ids;
    std::u16string_view id;
    AsciiIdListWalk<char16_t>::Step step;
    while ((step = walk.Next(id)) == AsciiIdListWalk<char16_t>::Step::kId && ids.size() <= c.list.size())
      ids.push_back(Latin1Bytes(id));
    EXPECT_EQ(ids, c.ids);
    if (c.rest.empty()) {
      EXPECT_EQ(step, AsciiIdListWalk<char16_t>::Step::kEnd);
    } else {
      EXPECT_EQ(step, AsciiIdListWalk<char16_t>::Step::kConvert);
      EXPECT_EQ(walk.rest(), c.rest);
      EXPECT_EQ(walk.rest().data() + walk.rest().size(), list.view().data() + list.view().size());
    }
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
    EXPECT_EQ(Outcome(ReadSpeed(c.reply)), Expected(c));
  }
}

// An ASCII reply converts to the same bytes, so the UTF-16 reading must decide every
// case and agree with the working text's.
TEST(ReadSpeedOfAsciiReply, DecidesEveryAsciiReplyAsItsWorkingTextReads) {
  for (const SpeedCase& c : kSpeedCases) {
    SCOPED_TRACE("reply: \"" + Visible(c.reply) + "\"");
    const std::u16string reply = Widened(c.reply);
    const std::optional<Result<std::int32_t>> read = ReadSpeedOfAsciiReply(reply);
    if (!read) {
      ADD_FAILURE() << "left to the working text";
      continue;
    }
    EXPECT_EQ(Outcome(*read), Expected(c));
  }
}

// A value text of one to nine digits after an opening tag.
bool IsPlainNumber(std::string_view reply, std::string_view value_text) {
  return reply.find("<speed>") != std::string_view::npos && !value_text.empty() && value_text.size() <= 9 &&
         value_text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The plain reading reads exactly the ASCII replies whose value text is one to nine
// digits after the opening tag, and reads them as ReadSpeed does.
TEST(ReadPlainSpeedOfAsciiReply, ReadsEveryAsciiReplyWithOneToNineDigitsAndNoOther) {
  for (const SpeedCase& c : kSpeedCases) {
    SCOPED_TRACE("reply: \"" + Visible(c.reply) + "\"");
    const ExactUnits reply(Widened(c.reply));
    const PlainSpeed plain = ReadPlainSpeedOfAsciiReply(reply.view());
    EXPECT_EQ(plain.read, IsPlainNumber(c.reply, c.value_text));
    if (plain.read) {
      EXPECT_EQ(std::optional<std::int32_t>(plain.speed), c.speed);
    }
  }
}

// The speed element at every place relative to the sixteen units the search reads at
// once and to the end of the reply, with one to ten digits; the text before it holds
// an "sp" that begins no tag.
TEST(ReadPlainSpeedOfAsciiReply, ReadsTheElementAtEveryPlaceAndEveryNumberOfDigits) {
  const std::string before = "<display sp=x>0123456789012345678901234567890123456789";
  const std::string after = "</x><speed>1</speed>abcdefghijklmnopqrst";
  const std::string digits = "9876543210";
  for (std::size_t prefix = 0; prefix <= 40; ++prefix) {
    for (std::size_t count = 1; count <= digits.size(); ++count) {
      for (std::size_t suffix = 0; suffix <= 20; ++suffix) {
        const std::string number = digits.substr(0, count);
        const std::string text =
            before.substr(0, prefix) + "<speed>" + number + "</speed>" + after.substr(0, suffix);
        SCOPED_TRACE("reply: \"" + text + "\"");
        const ExactUnits reply(Widened(text));
        const PlainSpeed plain = ReadPlainSpeedOfAsciiReply(reply.view());
        ASSERT_EQ(plain.read, count <= 9);
        if (plain.read) {
          EXPECT_EQ(plain.speed, std::stoi(number));
        }
      }
    }
  }
}

// A unit above ASCII anywhere before the end of the closing tag leaves the reply to
// the other readings: a code page may make it a character of a tag or several bytes.
TEST(ReadPlainSpeedOfAsciiReply, LeavesEveryReplyWithAHighUnitBeforeTheClosingTagsEnd) {
  const std::u16string element = u"<speed>12345</speed>";
  for (std::size_t prefix = 0; prefix <= 20; ++prefix) {
    const std::u16string text = Widened(std::string(prefix, 'x')) + element + u"<size>1</size>";
    for (std::size_t at = 0; at < prefix + element.size(); ++at) {
      for (char16_t unit : {u'\u0080', u'\u7fff', u'\u8000', u'\uff1c'}) {
        std::u16string changed = text;
        changed[at] = unit;
        SCOPED_TRACE("reply: \"" + Visible(std::u16string_view(changed)) + "\"");
        const ExactUnits reply(changed);
        EXPECT_FALSE(ReadPlainSpeedOfAsciiReply(reply.view()).read);
      }
    }
  }
}

// A readable page between two that cannot be read, for texts that start at its start
// or end at its end: a read beside the page ends the test program.
class GuardedPage {
 public:
  GuardedPage() : size_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
    void* const area = mmap(nullptr, 3 * size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) return;
    area_ = static_cast<char*>(area);
    if (mprotect(area_ + size_, size_, PROT_READ | PROT_WRITE) != 0) Unmap();
  }
  ~GuardedPage() { Unmap(); }
  GuardedPage(const GuardedPage&) = delete;
  GuardedPage& operator=(const GuardedPage&) = delete;

  bool ready() const { return area_ != nullptr; }
  // `text` copied `units_from_start` units into the page, or so that it ends
  // `units_from_end` units before the page's end.
  std::u16string_view PlaceFromStart(std::u16string_view text, std::size_t units_from_start) {
    return Place(text, units() + units_from_start);
  }
  std::u16string_view PlaceFromEnd(std::u16string_view text, std::size_t units_from_end) {
    return Place(text, units() + size_ / sizeof(char16_t) - units_from_end - text.size());
  }

 private:
  char16_t* units() const { return reinterpret_cast<char16_t*>(area_ + size_); }
  std::u16string_view Place(std::u16string_view text, char16_t* at) {
    std::copy(text.begin(), text.end(), at);
    return {at, text.size()};
  }
  void Unmap() {
    if (area_) munmap(area_, 3 * size_);
    area_ = nullptr;
  }

  std::size_t size_;
  char* area_ = nullptr;
};

// The search reads whole blocks of sixteen bytes at multiples of 16, beside the text
// too, and the sanitizer is told to let those reads pass: texts of every length at the
// very start and end of a page, at every place in their first and last block, show
// that it reads no block that holds none of the text.
TEST(ReadPlainSpeedOfAsciiReply, ReadsNoBlockThatHoldsNoneOfTheText) {
  GuardedPage page;
  ASSERT_TRUE(page.ready());
  const std::string element = "<speed>7</speed>";
  for (std::size_t length = 0; length <= 48; ++length) {
    // Searched to the end, and read at the end.
    for (const bool plain : {false, true}) {
      const std::string filler(length, 'x');
      const std::u16string units = Widened(plain ? filler + element : filler);
      for (std::size_t shift = 0; shift < 8; ++shift) {
        SCOPED_TRACE("length " + std::to_string(units.size()) + ", " + std::to_string(shift) + " units in");
        EXPECT_EQ(ReadPlainSpeedOfAsciiReply(page.PlaceFromStart(units, shift)).read, plain);
        EXPECT_EQ(ReadPlainSpeedOfAsciiReply(page.PlaceFromEnd(units, shift)).read, plain);
      }
    }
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
  }
}

}  // namespace
}  // namespace vex
