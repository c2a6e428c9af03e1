// Memory for the module's own owning types. The DLL lives in someone else's process:
// its blocks come from the process heap, never from a C++ runtime that it would have
// to carry along, and a block that cannot be had is a value (null), never an abort.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace vex {

// Null when the memory is not there.
void* AllocateBlock(std::size_t bytes) noexcept;
// Null when the block cannot grow or shrink to `bytes`; the old block then stays as it was.
void* ResizeBlock(void* block, std::size_t bytes) noexcept;
// A null block is ignored.
void FreeBlock(void* block) noexcept;

// A new object in a block of its own, or null when there is no memory for it.
template <typename T, typename... Arguments>
T* New(Arguments&&... arguments) noexcept {
  void* block = AllocateBlock(sizeof(T));
  return block ? ::new (block) T(std::forward<Arguments>(arguments)...) : nullptr;
}

// Ends an object made by New and gives its block back; null is ignored.
template <typename T>
void Delete(T* object) noexcept {
  if (!object) return;
  object->~T();
  FreeBlock(object);
}

}  // namespace vex
