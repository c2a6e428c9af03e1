// Calls a function with 32-bit arguments pushed right to left and measures how many
// argument bytes it removed from the stack: a stdcall callee removes them all, a
// cdecl one none.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace vextest {

int ArgumentBytesRemoved(const void* function, std::initializer_list<std::uint32_t> arguments);

template <typename T>
std::uint32_t Arg(T* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace vextest
