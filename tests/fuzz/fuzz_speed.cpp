// ReadSpeed against a reference built from plain scans: the same value text between
// the tags, then the same value or the same conversion error quoting that text.
#include <cstdint>
#include <string>

#include "core/reply.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// 1-based position of the first `tag` in `reply`, 0 when it is absent.
long long FirstPosition(const std::string& reply, const std::string& tag) {
  for (std::size_t at = 0; at + tag.size() <= reply.size(); ++at) {
    if (reply.compare(at, tag.size(), tag) == 0) return static_cast<long long>(at) + 1;
  }
  return 0;
}

// The text from position open + 7 with close - open - 7 characters, counted from 1:
// empty for an empty reply, a start past the end or a count below one, and cut at
// the end of the reply.
std::string ReferenceValueText(const std::string& reply) {
  const long long open = FirstPosition(reply, "<speed>");
  const long long close = FirstPosition(reply, "</speed>");
  const long long length = static_cast<long long>(reply.size());
  const long long start = open + 7;
  long long count = close - open - 7;
  if (length == 0 || start > length || count <= 0) return std::string();
  if (start + count - 1 > length) count = length - start + 1;
  return reply.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  const std::string value_text = ReferenceValueText(reply);

  fuzz::Require(vex::SpeedValueText(reply) == value_text, "the value text differs from the reference's");
  fuzz::RequireSameReading([&] { return vex::ReadSpeed(reply); }, value_text, fuzz::ReadInteger(value_text));
  return 0;
}
