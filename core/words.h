// Four bytes (or two UTF-16 units) at a time, through one 32-bit word. memcpy is the
// well-defined way to load from unaligned text; compilers turn it into one move.
#pragma once

#include <cstdint>
#include <cstring>

namespace vex {

template <typename T>
std::uint32_t LoadWord(const T* at) {
  std::uint32_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

template <typename T>
void StoreWord(T* at, std::uint32_t word) {
  std::memcpy(at, &word, sizeof word);
}

}  // namespace vex
