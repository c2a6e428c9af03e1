// Counts a module's heap calls through its import table: the C runtime's (its
// statically linked C++ runtime allocates through malloc too, so every operator new
// is seen) and the Windows heap's, with the older allocators that sit on it.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "harness/import_watch.h"

namespace vexbench {

class HeapCounter {
 public:
  // Watches, while it lives, each of these that the module imports: the C runtime's
  // malloc family, HeapAlloc and its family, the Rtl heap functions under it,
  // Local*/Global*, VirtualAlloc/VirtualFree and CoTaskMem*. One at a time.
  explicit HeapCounter(HMODULE module);
  ~HeapCounter();
  HeapCounter(const HeapCounter&) = delete;
  HeapCounter& operator=(const HeapCounter&) = delete;

  std::size_t allocations() const;  // a re-allocation counts as one
  std::size_t frees() const;        // of a block that was not null

 private:
  vex::ImportWatch watch_;
};

// The functions the module imports that look like allocators (a name with "alloc" or
// ending in "dup") and that neither this counter nor the automation-string ledger
// (Sys*String*) counts, and that hand out memory (not TlsAlloc, FlsAlloc or
// AllocConsole). Empty, or the counts above miss some of the module's memory.
std::vector<std::string> UnwatchedAllocators(HMODULE module);

}  // namespace vexbench
