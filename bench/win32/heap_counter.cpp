#include "heap_counter.h"

#include <cstdlib>
#include <cstring>

namespace vexbench {
namespace {

std::size_t g_allocations = 0;
std::size_t g_frees = 0;

void* __cdecl CountedMalloc(std::size_t size) {
  ++g_allocations;
  return std::malloc(size);
}

void* __cdecl CountedCalloc(std::size_t count, std::size_t size) {
  ++g_allocations;
  return std::calloc(count, size);
}

void* __cdecl CountedRealloc(void* block, std::size_t size) {
  ++g_allocations;
  return std::realloc(block, size);
}

char* __cdecl CountedStrdup(const char* text) {
  ++g_allocations;
  return _strdup(text);
}

void __cdecl CountedFree(void* block) {
  if (block) ++g_frees;
  std::free(block);
}

}  // namespace

HeapCounter::HeapCounter(HMODULE module)
    : patches_(vex::PatchImported(module, {{"malloc", reinterpret_cast<const void*>(CountedMalloc)},
                                           {"calloc", reinterpret_cast<const void*>(CountedCalloc)},
                                           {"realloc", reinterpret_cast<const void*>(CountedRealloc)},
                                           {"_strdup", reinterpret_cast<const void*>(CountedStrdup)},
                                           {"free", reinterpret_cast<const void*>(CountedFree)}})) {
  g_allocations = g_frees = 0;
}

HeapCounter::~HeapCounter() = default;

std::size_t HeapCounter::allocations() const {
  return g_allocations;
}
std::size_t HeapCounter::frees() const {
  return g_frees;
}

}  // namespace vexbench
