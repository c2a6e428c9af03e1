/*
 * Checks the conversions between text and 32-bit integers in both directions. One table holds the
 * texts TextToInteger must accept, with their values, and those it must reject; its loop compares
 * either kind with the outcome as a string. Further tests take texts that are awkward to quote in
 * the error message, and the last one checks the decimal text that IntegerToText writes.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "outcome.h"

namespace vex {
namespace {

// The text is a C string, so one with a zero inside cannot be a row here and has a test of its
// own.
struct ParseCase {
  const char* text;
  std::optional<std::int32_t> value;  // nothing: the text is rejected
};

// Hexadecimal digits give a 32-bit pattern, so $FFFFFFFF is -1 and a minus in front turns it into
// 1. Decimal numbers must fit the signed range. Leading blanks are skipped; a tab or a trailing
// blank is not.
const ParseCase kParseCases[] = {
    {"0", 0},
    {"60", 60},
    {"  60", 60},
    {"+60", 60},
    {"-5", -5},
    {"-0", 0},
    {"007", 7},
    {"2147483647", INT_MAX},
    {"-2147483648", INT_MIN},
    {"2147483648", std::nullopt},
    {"-2147483649", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"$3C", 60},
    {"x3C", 60},
    {"X3c", 60},
    {"0x3C", 60},
    {"0X3C", 60},
    {"-$1F", -31},
    {"$FFFFFFFF", -1},
    {"-$FFFFFFFF", 1},
    {"$80000000", INT_MIN},
    {"-$80000000", INT_MIN},
    {"$000000001", 1},  // leading zeros are not significant
    {"$100000000", std::nullopt},
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"+", std::nullopt},
    {"-", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"-x", std::nullopt},
    {"60 ", std::nullopt},
    {"\t60", std::nullopt},
    {"6 0", std::nullopt},
    {"+-6", std::nullopt},
    {"- 6", std::nullopt},
    {"00x1", std::nullopt},
    {"$G", std::nullopt},
    {"1e3", std::nullopt},
    {"\357\273\27760", std::nullopt},  // the UTF-8 byte-order mark (octal escapes end after three digits)
};

TEST(TextToInteger, ReadsTheWholeTextOrQuotesItInTheError) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(std::string("text: \"") + c.text + "\"");
    EXPECT_EQ(Outcome(TextToInteger(c.text)), c.value ? std::to_string(*c.value) : ConversionOutcome(c.text));
  }
}

TEST(TextToInteger, NeverUsesTheTextAsAFormat) {
  // Used as a printf format, this text would ask for arguments that nobody passed.
  const Result<std::int32_t> read = TextToInteger("%s%n%d");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.failure().kind(), FailureKind::Conversion);
  EXPECT_STREQ(read.failure().c_str(), "'%s%n%d' is not a valid integer value");
}

// The message quotes the whole text, zero and all; the host reads it as a C string,
// so for the user it ends at the zero.
TEST(TextToInteger, StopsAtAnEmbeddedZero) {
  // The octal escape ends after three digits, so the literal is '6', a zero and '0'; the length 3
  // carries the view past the zero.
  const std::string_view text("6\0000", 3);
  const Result<std::int32_t> read = TextToInteger(text);
  EXPECT_EQ(Outcome(read), ConversionOutcome(text));
  ASSERT_FALSE(read.ok());
  EXPECT_STREQ(read.failure().c_str(), "'6");
}

// INT_MIN matters because its positive counterpart does not fit in 32 bits.
TEST(IntegerToText, WritesPlainDecimal) {
  const std::pair<std::int32_t, const char*> cases[] = {{0, "0"},
                                                        {5, "5"},
                                                        {-20, "-20"},
                                                        {100000, "100000"},
                                                        {INT_MAX, "2147483647"},
                                                        {INT_MIN, "-2147483648"}};
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    const IntegerText written = IntegerToText(value);
    EXPECT_EQ(written.view(), text);
    EXPECT_STREQ(written.c_str(), text);
  }
}

}  // namespace
}  // namespace vex
