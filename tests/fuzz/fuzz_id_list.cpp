// IdListWalk against a naive split: the walk ends within one step per ID, and yields
// exactly the IDs of the reference, in order, each a view into the list.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/reply.h"
#include "fuzz_support.h"

namespace {

bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::string Trimmed(const std::string& piece) {
  std::size_t begin = 0;
  std::size_t end = piece.size();
  while (begin < end && IsBlankOrControl(piece[begin])) ++begin;
  while (end > begin && IsBlankOrControl(piece[end - 1])) --end;
  return piece.substr(begin, end - begin);
}

// Every space ends an ID; what follows the last space is one more ID unless it is
// blanks and control characters only.
std::vector<std::string> ReferenceIds(const std::string& list) {
  std::vector<std::string> ids;
  std::string piece;
  for (const char c : list) {
    if (c == ' ') {
      ids.push_back(Trimmed(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!Trimmed(piece).empty()) ids.push_back(Trimmed(piece));
  return ids;
}

bool LiesWithin(std::string_view part, std::string_view whole) {
  if (part.empty()) return true;
  const auto first = reinterpret_cast<std::uintptr_t>(part.data());
  const auto begin = reinterpret_cast<std::uintptr_t>(whole.data());
  return first >= begin && first + part.size() <= begin + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string list(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> expected = ReferenceIds(list);

  vex::IdListWalk walk(list);
  std::string_view id;
  for (const std::string& expected_id : expected) {
    fuzz::Require(walk.Next(id), "the walk ended before the reference's last ID");
    fuzz::Require(id == expected_id, "an ID differs from the reference's");
    fuzz::Require(LiesWithin(id, list), "an ID does not point into the list");
  }
  fuzz::Require(!walk.Next(id), "the walk yields more IDs than the reference");
  fuzz::Require(!walk.Next(id), "an ended walk starts again");
  return 0;
}
