#include "heap_use.h"

#include <windows.h>

#include <array>
#include <stdexcept>

namespace vexbench {
namespace {

// Keeps other threads (Wine's own among them) from changing the heap during a walk.
class HeapWalkLock {
 public:
  explicit HeapWalkLock(HANDLE heap) : heap_(heap) { HeapLock(heap_); }
  ~HeapWalkLock() { HeapUnlock(heap_); }
  HeapWalkLock(const HeapWalkLock&) = delete;
  HeapWalkLock& operator=(const HeapWalkLock&) = delete;

 private:
  HANDLE heap_;
};

std::size_t BusyBytes(HANDLE heap) {
  const HeapWalkLock lock(heap);
  std::size_t bytes = 0;
  PROCESS_HEAP_ENTRY entry{};
  while (HeapWalk(heap, &entry)) {
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) bytes += entry.cbData + entry.cbOverhead;
  }
  return bytes;
}

}  // namespace

std::size_t HeapBytesInUse() {
  // On the stack: a vector of the handles would be one more busy block.
  std::array<HANDLE, 256> heaps;
  const DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
  if (count == 0 || count > heaps.size()) throw std::runtime_error("cannot list the process's heaps");
  std::size_t bytes = 0;
  for (DWORD i = 0; i < count; ++i) bytes += BusyBytes(heaps[i]);
  return bytes;
}

}  // namespace vexbench
