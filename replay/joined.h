// Words as one line of text, the way zvhost prints lists of IDs and commands.
#pragma once

#include <string>
#include <vector>

namespace vex {

// The words with one space between them; "" for none.
inline std::string Joined(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) joined += (joined.empty() ? "" : " ") + word;
  return joined;
}

}  // namespace vex
