// The downloads that both benchmarks serve. Every ID has the same width, so the list
// grows exactly in step with the number of downloads and a linear walk grows 100-fold
// from 1,000 to 100,000 IDs. Info replies carry other elements around the speed, as a
// real host's do.
#pragma once

#include <cstddef>
#include <string>

namespace vexbench {

// Seven digits for every download up to 8,999,999.
inline constexpr std::size_t kFirstId = 1000001;

// Above the default minimum total speed even for ten downloads, and 100,000 of them
// still sum below 2^31, so no event stops anything.
inline constexpr std::size_t kSpeed = 10000;

inline std::string IdOf(std::size_t index) {
  return std::to_string(kFirstId + index);
}

// "1000001 1000002 ... ": every ID followed by one space.
inline std::string IdList(std::size_t count) {
  std::string list;
  list.reserve(count * (IdOf(0).size() + 1));
  for (std::size_t i = 0; i < count; ++i) list += IdOf(i) + ' ';
  return list;
}

inline std::size_t SpeedOf(std::size_t index) {
  return kSpeed + index % 7;
}

inline std::string InfoReply(std::size_t index) {
  return "<info><id>" + IdOf(index) + "</id><state>downloading</state><speed>" +
         std::to_string(SpeedOf(index)) + "</speed><size>1048576</size></info>";
}

// The texts are plain ASCII, so widening is a copy of each character.
inline std::wstring Widen(const std::string& text) {
  return std::wstring(text.begin(), text.end());
}

}  // namespace vexbench
