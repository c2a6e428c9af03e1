// Calls a function with 32-bit arguments pushed right to left and measures how many
// argument bytes it removed from the stack: a stdcall callee removes them all, a
// cdecl one none. The stack pointer is put back whatever the callee did, so a callee
// that removes the wrong count cannot upset its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace vex {

struct ProbedCall {
  int bytes_removed;
  std::uint32_t result;  // eax on return: the value of a function that has one
};

ProbedCall CallProbed(const void* function, const std::uint32_t* arguments, std::size_t count);

inline ProbedCall CallProbed(const void* function, std::initializer_list<std::uint32_t> arguments) {
  return CallProbed(function, arguments.begin(), arguments.size());
}

inline int ArgumentBytesRemoved(const void* function, std::initializer_list<std::uint32_t> arguments) {
  return CallProbed(function, arguments).bytes_removed;
}

template <typename T>
std::uint32_t Arg(T* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace vex
