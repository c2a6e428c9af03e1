// The settings file's text: three decimal lines, read leniently.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/buffer.h"
#include "core/fixed_text.h"
#include "core/result.h"
#include "core/stored_settings.h"

namespace vex {

// Bytes of a file, pulled in pieces. Read gives 0 at the end.
class ByteSource {
 public:
  virtual Result<std::size_t> Read(char* buffer, std::size_t capacity) noexcept = 0;

 protected:
  ~ByteSource() = default;
};

// Reads lines: CR LF or LF ends a line; a CR not followed by LF is dropped; a byte 26
// ends the line's text and the rest of that line is skipped. Lines may be of any
// length; a last line without a line end is read; past the end every line is empty.
class LineReader {
 public:
  explicit LineReader(ByteSource& source) : source_(source) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Replaces `line` with the next line's text. A failed Read ends it with that
  // failure; the bytes handed out before it stay consumed.
  Status ReadLine(Text& line) noexcept;

 private:
  // Makes at least one unread byte available; false at the end of the source, which
  // is not asked again once it has reported its end.
  Result<bool> FillBuffer() noexcept;

  ByteSource& source_;
  std::array<char, 4096> buffer_;
  std::size_t next_ = 0;  // first unread byte of buffer_
  std::size_t end_ = 0;   // end of the bytes in buffer_
  bool at_end_ = false;
};

// One line of the file as written: the value's decimal text and CR LF.
FixedText<13> SettingsLine(std::int32_t value) noexcept;

// The whole file as a save writes it: the three lines, nothing before or after.
FixedText<39> SettingsFileText(const StoredSettings& settings) noexcept;

// The settings that `bytes` holds when they are exactly what a save writes, and
// nothing otherwise: a file that a save did not finish (fewer lines, a line cut
// short) or that someone else wrote is no copy of saved settings.
std::optional<StoredSettings> SettingsAsWritten(std::string_view bytes) noexcept;

}  // namespace vex
