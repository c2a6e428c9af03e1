// A call made with the stack lower than where it stands: the low twelve bits of the
// addresses of every frame under it change, which moves what they share with data
// elsewhere (a load waits on an older store whose address matches in those bits).
#pragma once

#include <cstddef>
#include <functional>

namespace vex {

// Runs `work` with the stack `shift` bytes below where it stands. Never inlined: the
// space is given back when it returns.
[[gnu::noinline]] inline void WithStackShifted(std::size_t shift, const std::function<void()>& work) {
  char* below = static_cast<char*>(__builtin_alloca(shift + 1));
  asm volatile("" : : "r"(below) : "memory");  // the space is used, so it is not taken away
  work();
}

}  // namespace vex
