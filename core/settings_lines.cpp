#include "core/settings_lines.h"

#include "core/text.h"

namespace vex {
namespace {

constexpr char kLineFeed = '\n';
constexpr char kCarriageReturn = '\r';
// Ctrl-Z, the old end-of-file mark of text files; whatever follows it on its line
// is not text.
constexpr char kEndOfFileMark = '\x1a';

}  // namespace

bool LineReader::FillBuffer() {
  if (next_ < end_) return true;
  if (at_end_) return false;
  end_ = source_.Read(buffer_.data(), buffer_.size());
  next_ = 0;
  at_end_ = end_ == 0;
  return !at_end_;
}

// Every CR can be dropped as it comes: before an LF the LF alone ends the line, and
// anywhere else a CR is not part of the text. So a CR LF split between two reads
// needs no look-ahead.
std::string LineReader::ReadLine() {
  std::string text;
  bool past_end_of_file_mark = false;
  while (FillBuffer()) {
    const char c = buffer_[next_++];
    if (c == kLineFeed) break;
    if (c == kCarriageReturn) continue;
    if (c == kEndOfFileMark) past_end_of_file_mark = true;
    if (!past_end_of_file_mark) text.push_back(c);
  }
  return text;
}

std::string SettingsLine(std::int32_t value) {
  return IntegerToText(value) + "\r\n";
}

}  // namespace vex
