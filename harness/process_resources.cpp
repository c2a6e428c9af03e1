#include "harness/process_resources.h"

#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "harness/owned_handle.h"

namespace vex {
namespace {

// Handle values are handed out lowest free first, so the table is dense: a long run
// of closed values means its end. (One probe is a wineserver round trip, ~20 us.)
constexpr std::uintptr_t kEmptyRunAtTheEnd = 1024;

}  // namespace

std::size_t OpenHandleCount() {
  std::size_t count = 0;
  std::uintptr_t closed_in_a_row = 0;
  for (std::uintptr_t value = 4; closed_in_a_row < kEmptyRunAtTheEnd; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      closed_in_a_row = 0;
    } else {
      ++closed_in_a_row;
    }
  }
  return count;
}

std::size_t CommittedPrivateBytes() {
  std::size_t total = 0;
  const char* address = nullptr;
  MEMORY_BASIC_INFORMATION region;
  while (VirtualQuery(address, &region, sizeof region) == sizeof region) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= address) break;  // wrapped past the top of the address space
    address = next;
  }
  return total;
}

// The buffer is static so that counting moves no memory.
std::size_t FreeTlsSlots(std::size_t limit) {
  static DWORD taken[4096];
  limit = std::min(limit, std::size(taken));
  std::size_t count = 0;
  while (count < limit && (taken[count] = TlsAlloc()) != TLS_OUT_OF_INDEXES) ++count;
  for (std::size_t i = 0; i < count; ++i) TlsFree(taken[i]);
  return count;
}

std::size_t ThreadCount() {
  const unique_hfile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return 0;
  const DWORD process = GetCurrentProcessId();
  std::size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == process) ++count;
  }
  return count;
}

}  // namespace vex
