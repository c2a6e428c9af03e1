// LineReader, fed in pieces of varying size, against a reference that splits the
// whole file at once. The input is laid out as:
//   byte 0       lines to compare; 255 compares every line of the file and three more
//   byte 1       the number k of piece sizes, as k - 1 modulo 8
//   k bytes      piece sizes, used in turn: b + 1 bytes, or 255 for as many as asked
//   the rest     the file
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/settings_lines.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kAsManyAsAsked = std::numeric_limits<std::size_t>::max();

// Hands out the file in pieces of the given sizes, in turn, and watches how it is asked.
class PiecewiseSource final : public vex::ByteSource {
 public:
  PiecewiseSource(std::string_view file, std::vector<std::size_t> piece_sizes)
      : file_(file), piece_sizes_(std::move(piece_sizes)) {}

  vex::Result<std::size_t> Read(char* buffer, std::size_t capacity) noexcept override {
    fuzz::Require(!reported_end_, "the source was asked again after its end");
    fuzz::Require(buffer != nullptr && capacity > 0, "the source was asked for nothing");
    const std::size_t wanted = piece_sizes_[reads_++ % piece_sizes_.size()];
    const std::size_t count = std::min({wanted, capacity, file_.size() - offset_});
    std::memcpy(buffer, file_.data() + offset_, count);
    offset_ += count;
    reported_end_ = count == 0;
    return count;
  }

 private:
  std::string_view file_;
  std::vector<std::size_t> piece_sizes_;
  std::size_t offset_ = 0;
  std::size_t reads_ = 0;
  bool reported_end_ = false;
};

// One line's bytes without its LF: a CR is dropped wherever it stands, and a byte 26
// ends the text.
std::string LineText(const std::string& raw) {
  std::string text;
  for (const char c : raw) {
    if (c == '\x1a') break;
    if (c != '\r') text += c;
  }
  return text;
}

std::vector<std::string> ReferenceLines(const std::string& file) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < file.size()) {
    std::size_t end = file.find('\n', start);
    if (end == std::string::npos) end = file.size();
    lines.push_back(LineText(file.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece_count = data[1] % 8u + 1u;
  if (size < 2 + piece_count) return 0;
  std::vector<std::size_t> piece_sizes;
  for (std::size_t i = 0; i < piece_count; ++i) {
    const std::uint8_t b = data[2 + i];
    piece_sizes.push_back(b == 255 ? kAsManyAsAsked : b + 1u);
  }
  const std::string file(reinterpret_cast<const char*>(data) + 2 + piece_count, size - 2 - piece_count);
  const std::vector<std::string> expected = ReferenceLines(file);
  const std::size_t lines_to_compare = data[0] == 255 ? expected.size() + 3 : data[0];

  PiecewiseSource source(file, std::move(piece_sizes));
  vex::LineReader reader(source);
  // One buffer for every line, as the settings file reads them: each line replaces
  // the last, however much longer or shorter.
  vex::Text text;
  for (std::size_t line = 0; line < lines_to_compare; ++line) {
    const std::string want = line < expected.size() ? expected[line] : std::string();
    fuzz::Require(reader.ReadLine(text).ok(), "a read that cannot fail failed");
    fuzz::Require(text.view() == want, "a line differs from the reference's");
    fuzz::Require(text.data()[text.size()] == '\0', "a line is not followed by a zero");
  }
  return 0;
}
