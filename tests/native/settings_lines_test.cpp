#include "core/settings_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/text.h"
#include "outcome.h"

namespace vex {
namespace {

// A file's bytes handed out at most `chunk` at a time, as a slow or buffered reader
// would. Reads after the end has been reported are counted: the reader must not
// need them.
class ChunkedSource final : public ByteSource {
 public:
  ChunkedSource(std::string bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}

  Result<std::size_t> Read(char* buffer, std::size_t capacity) noexcept override {
    if (end_reported_) ++reads_after_end_;
    const std::size_t count = std::min({chunk_, capacity, bytes_.size() - offset_});
    std::memcpy(buffer, bytes_.data() + offset_, count);
    offset_ += count;
    end_reported_ = count == 0;
    return count;
  }

  int reads_after_end() const { return reads_after_end_; }

 private:
  std::string bytes_;
  std::size_t chunk_;
  std::size_t offset_ = 0;
  bool end_reported_ = false;
  int reads_after_end_ = 0;
};

// Hands out its bytes, then fails the way a file read fails.
class FailingSource final : public ByteSource {
 public:
  explicit FailingSource(std::string bytes) : bytes_(std::move(bytes)) {}

  Result<std::size_t> Read(char* buffer, std::size_t capacity) noexcept override {
    if (handed_out_) return Failure::Io(5);
    handed_out_ = true;
    const std::size_t count = std::min(capacity, bytes_.size());
    std::memcpy(buffer, bytes_.data(), count);
    return count;
  }

 private:
  std::string bytes_;
  bool handed_out_ = false;
};

// Octal escapes in the rows below: \032 is byte 26 (Ctrl-Z), \357\273\277 the UTF-8
// byte-order mark.
struct ReaderCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;  // the first lines read, past the end included
};

const std::string& LongLine() {
  static const std::string line = [] {
    std::string digits;
    for (int i = 0; i < 100 * 1024; ++i) digits.push_back(static_cast<char>('0' + i % 10));
    return digits;
  }();
  return line;
}

const std::vector<ReaderCase>& ReaderCases() {
  static const std::vector<ReaderCase> cases = {
      {"CR LF", "60\r\n5\r\n10\r\n", {"60", "5", "10", "", ""}},
      {"LF alone", "60\n5\n10\n", {"60", "5", "10", "", ""}},
      {"no final line end", "60\r\n5\r\n10", {"60", "5", "10", ""}},
      {"empty lines", "\r\n\n5\r\n", {"", "", "5", ""}},
      {"lone CR dropped", "6\r0\r\n5\r\n", {"60", "5", ""}},
      {"CR before CR LF", "60\r\r\n5", {"60", "5", ""}},
      {"CR at line start", "\r60\n", {"60", ""}},
      {"lone CR at end of file", "60\r\n5\r", {"60", "5", ""}},
      {"only a CR", "\r", {"", ""}},
      {"CR after LF dropped from the next line", "60\n\r5\n", {"60", "5", ""}},
      {"Ctrl-Z skips the rest of its line", "6\0320 junk\r\n5\r\n10\r\n", {"6", "5", "10", ""}},
      {"Ctrl-Z at line start", "\03260\n5\n", {"", "5", ""}},
      {"Ctrl-Z before the line end", "60\032\r\n5", {"60", "5", ""}},
      {"Ctrl-Z skips a lone CR and a second Ctrl-Z", "1\032\r2\0323\n4", {"1", "4", ""}},
      {"Ctrl-Z on the last line", "60\n5\03299", {"60", "5", ""}},
      {"bytes above 127 kept", "\357\273\27760\r\n", {"\357\273\27760", ""}},
      {"embedded zero kept", std::string("6\0000\n", 4), {std::string("6\0000", 3), ""}},
      {"line of 100 KB", LongLine() + "\r\n5\r\n", {LongLine(), "5", ""}},
      {"empty file", "", {"", "", ""}},
  };
  return cases;
}

TEST(LineReader, SplitsTheFileIntoLinesWhateverTheReadSize) {
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}}) {
    for (const ReaderCase& c : ReaderCases()) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(chunk) + " bytes per read");
      ChunkedSource source(c.bytes, chunk);
      LineReader reader(source);
      // One buffer for every line, as the settings file reads them.
      Text line;
      for (std::size_t i = 0; i < c.lines.size(); ++i) {
        EXPECT_EQ(Outcome(reader.ReadLine(line)), "ok");
        EXPECT_TRUE(line.view() == c.lines[i])
            << "line " << i + 1 << " of " << line.size() << " bytes, expected " << c.lines[i].size() << ": \""
            << line.view().substr(0, 40) << "\"";
        EXPECT_EQ(line.data()[line.size()], '\0') << "line " << i + 1 << " is not followed by a zero";
      }
      EXPECT_EQ(source.reads_after_end(), 0);
    }
  }
}

TEST(LineReader, PassesAFailedReadOnAndKeepsTheLinesBeforeIt) {
  FailingSource source("60\r\n5");
  LineReader reader(source);
  Text line;
  EXPECT_EQ(Outcome(reader.ReadLine(line)), "ok");
  EXPECT_EQ(line.view(), "60");
  EXPECT_EQ(Outcome(reader.ReadLine(line)), "Io(5): File access denied");
}

TEST(SettingsLine, WritesTheDecimalTextAndCrLf) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {100, "100\r\n"}, {-5, "-5\r\n"}, {INT_MIN, "-2147483648\r\n"}};  // the longest line
  for (const auto& [value, line] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(SettingsLine(value).view(), line);
    EXPECT_STREQ(SettingsLine(value).c_str(), line);
  }
  const std::string file = std::string(SettingsLine(100).view()) + std::string(SettingsLine(1).view()) +
                           std::string(SettingsLine(37).view());
  EXPECT_EQ(file, "100\r\n1\r\n37\r\n");
  EXPECT_EQ(file.size(), 12u);
}

TEST(SettingsLine, ReadsBackAsWritten) {
  const std::int32_t values[] = {100, 1, 37, INT_MIN};
  std::string file;
  for (std::int32_t value : values) file += SettingsLine(value).view();
  ChunkedSource source(file, 4096);
  LineReader reader(source);
  Text line;
  for (std::int32_t value : values) {
    EXPECT_EQ(Outcome(reader.ReadLine(line)), "ok");
    EXPECT_EQ(Outcome(TextToInteger(line.view())), std::to_string(value));
  }
  EXPECT_EQ(Outcome(reader.ReadLine(line)), "ok");
  EXPECT_EQ(line.view(), "");
}

}  // namespace
TEST(SettingsFileText, IsTheThreeLinesAndNothingElse) {
  EXPECT_EQ(SettingsFileText({100, 1, 37}).view(), "100\r\n1\r\n37\r\n");
  EXPECT_EQ(SettingsFileText({INT_MIN, INT_MIN, INT_MIN}).size(), 39u) << "the widest file fits";
}

// A copy that a save left is used only when a save wrote all of it: each file a save
// cut short at some byte, and each that a person or another program wrote, is none.
TEST(SettingsAsWritten, KnowsOnlyAWholeFileAsASaveWritesIt) {
  const std::string whole = "100\r\n1\r\n37\r\n";
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    EXPECT_EQ(SettingsAsWritten(whole.substr(0, cut)), std::nullopt);
  }
  const std::optional<StoredSettings> read = SettingsAsWritten(whole);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->StartForTime, 100);
  EXPECT_EQ(read->SpeedMin, 1);
  EXPECT_EQ(read->Delay, 37);
  const char* not_as_written[] = {
      "100\r\n1\r\n37\r\n\r\n",  // something after the third line
      "100\n1\n37\n",            // LF alone
      " 100\r\n1\r\n37\r\n",     // what a load takes but a save never writes
      "0x64\r\n1\r\n37\r\n",    "+100\r\n1\r\n37\r\n", "0100\r\n1\r\n37\r\n", "100\r\n1\r\n3\x1a\r\n",
  };
  for (const char* bytes : not_as_written) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(SettingsAsWritten(bytes), std::nullopt);
  }
}

}  // namespace vex
