#include "harness/shifted_stack.h"

namespace vex {

void WithStackShifted(std::size_t shift, const std::function<void()>& work) {
  char* below = static_cast<char*>(__builtin_alloca(shift + 1));
  asm volatile("" : : "r"(below) : "memory");  // the space is used, so it is not taken away
  work();
}

}  // namespace vex
