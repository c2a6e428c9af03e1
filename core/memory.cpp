#include "core/memory.h"

#if defined(_WIN32)

// The process heap, declared here rather than through <windows.h>, which the portable
// rules do without. These are kernel32's exports as the Windows SDK declares them.
extern "C" {
__declspec(dllimport) void* __stdcall GetProcessHeap();
__declspec(dllimport) void* __stdcall HeapAlloc(void* heap, unsigned long flags, unsigned long bytes);
__declspec(dllimport) void* __stdcall HeapReAlloc(void* heap, unsigned long flags, void* block,
                                                  unsigned long bytes);
__declspec(dllimport) int __stdcall HeapFree(void* heap, unsigned long flags, void* block);
}

namespace vex {

void* AllocateBlock(std::size_t bytes) noexcept {
  return HeapAlloc(GetProcessHeap(), 0, bytes);
}

void* ResizeBlock(void* block, std::size_t bytes) noexcept {
  if (!block) return AllocateBlock(bytes);
  return HeapReAlloc(GetProcessHeap(), 0, block, bytes);
}

void FreeBlock(void* block) noexcept {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace vex

#else

#include <cstdlib>

namespace vex {

void* AllocateBlock(std::size_t bytes) noexcept {
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void* ResizeBlock(void* block, std::size_t bytes) noexcept {
  return std::realloc(block, bytes == 0 ? 1 : bytes);
}

void FreeBlock(void* block) noexcept {
  std::free(block);
}

}  // namespace vex

#endif
