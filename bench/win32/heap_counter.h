// Counts a module's C heap calls through its import table. The module's statically
// linked C++ runtime allocates through malloc too, so every operator new is seen.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "host/import_patch.h"

namespace vexbench {

class HeapCounter {
 public:
  // Watches malloc, calloc, realloc, _strdup and free while it lives. One at a time.
  explicit HeapCounter(HMODULE module);
  ~HeapCounter();
  HeapCounter(const HeapCounter&) = delete;
  HeapCounter& operator=(const HeapCounter&) = delete;

  std::size_t allocations() const;  // a realloc counts as one
  std::size_t frees() const;        // of a block that was not null

 private:
  std::vector<std::unique_ptr<vex::ImportPatch>> patches_;
};

}  // namespace vexbench
