// The settings file's text: three decimal lines, read leniently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vex {

// Bytes of a file, pulled in pieces. Read returns 0 at the end and throws on failure.
class ByteSource {
 public:
  virtual std::size_t Read(char* buffer, std::size_t capacity) = 0;

 protected:
  ~ByteSource() = default;
};

// Reads lines: CR LF or LF ends a line; a CR not followed by LF is dropped; a byte 26
// ends the line's text and the rest of that line is skipped. Lines may be of any
// length; a last line without a line end is read; past the end every line is empty.
class LineReader {
 public:
  explicit LineReader(ByteSource& source) : source_(source) {}
  std::string ReadLine();

 private:
  ByteSource& source_;
  // buffer state filled in by the implementation
};

// One line of the file as written: the value's decimal text and CR LF.
std::string SettingsLine(std::int32_t value);

}  // namespace vex
