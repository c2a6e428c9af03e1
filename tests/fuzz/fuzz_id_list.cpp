// IdListWalk against a naive split: the walk ends within one step per ID, and yields
// exactly the IDs of the reference, in order, each a view into the list.
//
// The input is also read as a UTF-16 list (fuzz::AsUtf16), in a block of exactly its
// size, and taken as the channel takes it: walked where it lies by AsciiIdListWalk
// while its tokens are ASCII, the rest converted and walked as working text. Under
// every model of a code page that must give the IDs of the whole list converted.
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

template <typename Char>
bool LiesWithin(std::basic_string_view<Char> part, std::basic_string_view<Char> whole) {
  if (part.empty()) return true;
  const auto first = reinterpret_cast<std::uintptr_t>(part.data());
  const auto begin = reinterpret_cast<std::uintptr_t>(whole.data());
  return first >= begin && first + part.size() * sizeof(Char) <= begin + whole.size() * sizeof(Char);
}

void RequireTheReferenceIds(vex::IdListWalk& walk, std::string_view list,
                            const std::vector<std::string>& expected, std::size_t from) {
  std::string_view id;
  for (std::size_t k = from; k < expected.size(); ++k) {
    fuzz::Require(walk.Next(id), "the walk ended before the reference's last ID");
    fuzz::Require(id == expected[k], "an ID differs from the reference's");
    fuzz::Require(LiesWithin(id, list), "an ID does not point into the list");
  }
  fuzz::Require(!walk.Next(id), "the walk yields more IDs than the reference");
  fuzz::Require(!walk.Next(id), "an ended walk starts again");
}

// The IDs taken where they lie are ASCII, so their working text is their units.
void RequireTheChannelsIds(std::u16string_view list, fuzz::Conversion conversion) {
  const std::vector<std::string> expected = ReferenceIds(fuzz::WorkingText(list, conversion));
  vex::AsciiIdListWalk<char16_t> walk(list);
  std::u16string_view id;
  std::size_t taken = 0;
  for (;; ++taken) {
    const vex::AsciiIdListWalk<char16_t>::Step step = walk.Next(id);
    if (step == vex::AsciiIdListWalk<char16_t>::Step::kConvert) break;
    if (step == vex::AsciiIdListWalk<char16_t>::Step::kEnd) {
      fuzz::Require(taken == expected.size(), "the UTF-16 walk ended before the reference's last ID");
      return;
    }
    fuzz::Require(taken < expected.size(), "the UTF-16 walk yields more IDs than the reference");
    fuzz::Require(LiesWithin(id, list), "a UTF-16 ID does not point into the list");
    fuzz::Require(fuzz::WorkingText(id, conversion) == expected[taken] && id.size() == expected[taken].size(),
                  "a UTF-16 ID differs from the reference's");
  }
  const std::u16string_view rest = walk.rest();
  fuzz::Require(LiesWithin(rest, list) && rest.data() + rest.size() == list.data() + list.size(),
                "the rest to convert is not the end of the list");
  const std::string converted = fuzz::WorkingText(rest, conversion);
  vex::IdListWalk converted_walk(converted);
  RequireTheReferenceIds(converted_walk, converted, expected, taken);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string list(reinterpret_cast<const char*>(data), size);
  vex::IdListWalk walk(list);
  RequireTheReferenceIds(walk, list, ReferenceIds(list), 0);

  const std::u16string units = fuzz::AsUtf16(list);
  const std::vector<char16_t> exact(units.begin(), units.end());
  for (const fuzz::Conversion conversion : fuzz::kConversions)
    RequireTheChannelsIds(std::u16string_view(exact.data(), exact.size()), conversion);
  return 0;
}
