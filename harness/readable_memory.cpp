/*
 * Walks an address range one VirtualQuery region at a time, and refuses it at the first region
 * that is not committed or whose protection bars reading.
 */
#include "harness/readable_memory.h"

#include <windows.h>

namespace vex {
namespace {

bool IsReadable(DWORD protection) {
  // PAGE_GUARD comes combined with an access bit such as PAGE_READWRITE, so it must be ruled out
  // before the test below would accept it.
  if (protection & (PAGE_GUARD | PAGE_NOACCESS)) return false;
  return (protection & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                        PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

}  // namespace

bool CanRead(const void* start, std::size_t bytes) {
  const char* at = static_cast<const char*>(start);
  const char* end = at + bytes;
  if (end < at) return false;
  // Zero bytes never enter the loop and count as readable, even at null.
  while (at < end) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(at, &region, sizeof region) != sizeof region) return false;
    if (region.State != MEM_COMMIT || !IsReadable(region.Protect)) return false;
    // Steps from the region's page-aligned base, not from `at`: 4 bytes at 0x10FFE in a region
    // ending at 0x11000 need a second query there.
    at = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  }
  return true;
}

}  // namespace vex
