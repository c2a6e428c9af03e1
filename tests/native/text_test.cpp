#include "core/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "core/failure.h"

namespace vex {
namespace {

struct ParseCase {
  const char* text;
  std::optional<std::int32_t> value;  // nothing: the text is rejected
};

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
    {"\xEF\xBB\xBF" "60", std::nullopt},
};

TEST(TextToInteger, ReadsTheWholeTextOrQuotesItInTheError) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(std::string("text: \"") + c.text + "\"");
    if (c.value) {
      EXPECT_EQ(TextToInteger(c.text), *c.value);
    } else {
      try {
        TextToInteger(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const ConversionError& e) {
        EXPECT_EQ(std::string(e.what()), std::string("'") + c.text + "' is not a valid integer value");
      }
    }
  }
}

TEST(TextToInteger, NeverUsesTheTextAsAFormat) {
  try {
    TextToInteger("%s%n%d");
    ADD_FAILURE() << "accepted";
  } catch (const ConversionError& e) {
    EXPECT_STREQ(e.what(), "'%s%n%d' is not a valid integer value");
  }
}

TEST(TextToInteger, StopsAtAnEmbeddedZero) {
  EXPECT_THROW(TextToInteger(std::string_view("6\0" "0", 3)), ConversionError);
}

TEST(IntegerToText, WritesPlainDecimal) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "0"}, {5, "5"}, {-20, "-20"}, {100000, "100000"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(IntegerToText(value), text);
}

TEST(IoErrorMessage, NamesTheTabledCodesAndNumbersTheRest) {
  const std::pair<unsigned long, const char*> cases[] = {
      {2, "File not found"},        {3, "Invalid filename"},   {4, "Too many open files"},
      {5, "File access denied"},    {100, "Read beyond end of file"}, {101, "Disk full"},
      {106, "Invalid numeric input"}, {32, "I/O error 32"},    {112, "I/O error 112"},
      {0, "I/O error 0"}};
  for (const auto& [code, message] : cases) EXPECT_EQ(IoErrorMessage(code), message);
}

}  // namespace
}  // namespace vex
