// Keeps the books of the objects a module makes and gives back through its imports:
// heap blocks (the Windows heap, the C runtime's malloc, the local and global heaps,
// COM's task allocator), GDI objects, windows, DCs, timers, menus, icons, message
// hooks and vectored exception handlers. The imports are found by name, by ordinal
// and through the module's GetProcAddress (harness/import_watch.h).
//
// Wine's GetGuiResources answers 0 whatever a process holds, so the module's own
// calls are the only count there is. What the module made before the ledger was in
// place (in DllMain, say) is not booked, and giving it back is no news to the books.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "harness/import_watch.h"

namespace vex {

enum class ObjectKind {
  kHeapBlock,
  kFont,
  kBrush,
  kPen,
  kBitmap,
  kRegion,
  kPalette,
  kMemoryDc,  // CreateCompatibleDC, CreateDC: DeleteDC gives it back
  kWindowDc,  // GetDC, GetWindowDC, GetDCEx: ReleaseDC gives it back
  kWindow,
  kTimer,
  kMenu,
  kIcon,
  kHook,
  kVectoredHandler,
  kCount
};
inline constexpr std::size_t kObjectKinds = static_cast<std::size_t>(ObjectKind::kCount);

// "font", "fonts"; "window DC (GetDC)", ...
const char* ObjectKindName(ObjectKind kind, bool plural = false);

struct BookedObject {
  ObjectKind kind;
  std::uintptr_t handle;  // a block's address, a GDI or USER handle, a timer's id, a hook
  std::uintptr_t owner;   // the window of a timer or a window DC; the heap of a block
  std::size_t bytes;      // of a heap block
  const void* procedure;  // a timer's, a hook's or a handler's code, when it has one
  const char* made_by;    // the function that made it
  std::uint64_t serial;   // in the order made, from 1
};

struct ObjectCount {
  std::size_t objects = 0;
  std::size_t bytes = 0;  // heap blocks only
};
using ObjectCounts = std::array<ObjectCount, kObjectKinds>;

class ObjectLedger {
 public:
  // Watches the module's imports while the ledger lives. One ledger at a time.
  explicit ObjectLedger(HMODULE module);
  ~ObjectLedger();
  ObjectLedger(const ObjectLedger&) = delete;
  ObjectLedger& operator=(const ObjectLedger&) = delete;

  // The module has been unloaded: there is no import table left to put back. The
  // books stay as they were.
  void ModuleUnloaded();

  // The objects alive now. A window destroyed with its parent, a timer of a window
  // that is gone, a GDI object deleted by a call the module did not make itself are
  // dropped from the books first.
  std::vector<BookedObject> Live() const;
  ObjectCounts Counts() const;
  // Takes an object off the books (the validator gave it back for the module).
  void Forget(const BookedObject& object);

 private:
  ImportWatch watch_;
};

}  // namespace vex
