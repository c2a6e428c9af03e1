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

Result<bool> LineReader::FillBuffer() noexcept {
  if (next_ < end_) return true;
  if (at_end_) return false;
  end_ = VEX_TRY(source_.Read(buffer_.data(), buffer_.size()));
  next_ = 0;
  at_end_ = end_ == 0;
  return !at_end_;
}

// Every CR can be dropped as it comes: before an LF the LF alone ends the line, and
// anywhere else a CR is not part of the text. So a CR LF split between two reads
// needs no look-ahead.
Status LineReader::ReadLine(Text& line) noexcept {
  line.Clear();
  bool past_end_of_file_mark = false;
  for (;;) {
    const bool more = VEX_TRY(FillBuffer());
    if (!more) return Ok();
    const char c = buffer_[next_++];
    if (c == kLineFeed) return Ok();
    if (c == kCarriageReturn) continue;
    if (c == kEndOfFileMark) past_end_of_file_mark = true;
    if (!past_end_of_file_mark && !line.Append(c)) return Failure::OutOfMemory();
  }
}

FixedText<13> SettingsLine(std::int32_t value) noexcept {
  FixedText<13> line;
  line.Append(IntegerToText(value).view());
  line.Append("\r\n");
  return line;
}

FixedText<39> SettingsFileText(const StoredSettings& settings) noexcept {
  FixedText<39> text;
  for (const std::int32_t value : {settings.StartForTime, settings.SpeedMin, settings.Delay})
    text.Append(SettingsLine(value).view());
  return text;
}

// Reads the three lines leniently, then asks whether writing what was read gives
// back the same bytes: only then did a save write them, whole.
std::optional<StoredSettings> SettingsAsWritten(std::string_view bytes) noexcept {
  StoredSettings settings;
  std::string_view rest = bytes;
  for (std::int32_t* setting : {&settings.StartForTime, &settings.SpeedMin, &settings.Delay}) {
    const std::size_t end = rest.find("\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    const std::optional<std::int32_t> value = TryTextToInteger(rest.substr(0, end));
    if (!value) return std::nullopt;
    *setting = *value;
    rest.remove_prefix(end + 2);
  }
  if (SettingsFileText(settings).view() != bytes) return std::nullopt;
  return settings;
}

}  // namespace vex
