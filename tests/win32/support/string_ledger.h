// Counts the automation strings a module allocates and frees, through its imports,
// and every string the fake host hands over. Run under OANOCACHE=1 so that the
// system's string cache cannot hide a double free.
#pragma once

#include <windows.h>

#include "host/import_patch.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace vextest {

class StringLedger {
 public:
  // Watches the module's SysAllocStringLen, SysReAllocStringLen, SysFreeString and
  // friends while the ledger lives. One ledger at a time.
  explicit StringLedger(HMODULE module);
  ~StringLedger();

  // For texts made or freed outside the module (the fake host's replies).
  static BSTR Allocate(const wchar_t* text, UINT length);
  static void Free(BSTR text);

  std::size_t live() const;         // allocated and not yet freed
  std::size_t allocations() const;  // by anybody, since the ledger started
  std::size_t module_allocations() const;
  std::size_t bad_frees() const;  // frees of a text not live: double or foreign frees

 private:
  std::vector<std::unique_ptr<vex::ImportPatch>> patches_;
};

}  // namespace vextest
