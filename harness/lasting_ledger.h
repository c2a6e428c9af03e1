// Keeps the books of what a module registers with its process or its session that
// outlasts the module itself: window classes, global atoms, console control
// handlers, critical sections, fiber-local storage slots, the DLLs it loads or pins,
// timer-queue timers, registered waits and thread-pool timers. Each is a pointer into
// the module the system follows later (a class's procedure, a callback, a critical
// section's memory), or a resource nobody gives back once the module is gone.
//
// Booked through the module's imports (harness/import_watch.h), by name and through
// its GetProcAddress. Windows lists none of these for a module, and the global atom
// table is the whole session's, shared with every other program: a count of the
// module's own calls is the only one that no neighbour disturbs.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "harness/import_watch.h"

namespace vex {

enum class LastingKind {
  kWindowClass,
  kGlobalAtom,
  kConsoleHandler,
  kCriticalSection,
  kFiberSlot,
  kModule,
  kQueueTimer,      // CreateTimerQueueTimer
  kRegisteredWait,  // RegisterWaitForSingleObject
  kPoolTimer,       // CreateThreadpoolTimer
};

inline constexpr ULONGLONG kNeverDue = ~0ULL;

struct LastingObject {
  LastingKind kind;
  // A class's atom, an atom, a handler's address, a section's address, a slot's index,
  // a module, a timer's or a wait's handle.
  std::uintptr_t handle;
  std::uintptr_t owner;   // a class's instance, a timer's queue
  const void* procedure;  // a class's window procedure, the handler, a slot's or a timer's callback
  std::wstring name;      // a class's or an atom's name, a module as it was asked for
  ULONGLONG due_at;       // GetTickCount64 at a timer's or a wait's first call at the latest, or kNeverDue
  int references;         // loads of a module, additions of an atom
  bool pinned;            // a module that stays for the process's life
  const char* made_by;    // the function that made it
};

class LastingLedger : public ModuleWatch {
 public:
  // Books nothing until it watches a module. One ledger at a time.
  LastingLedger();
  ~LastingLedger();
  LastingLedger(const LastingLedger&) = delete;
  LastingLedger& operator=(const LastingLedger&) = delete;

  // Patches the module's imports (ImportWatch::Watch); may run before its entry point.
  bool Watch(HMODULE module) override;
  // The module has been unloaded: there is no import table left to put back.
  void ModuleUnloaded() override;

  // What is booked now, in the order made.
  std::vector<LastingObject> Live() const;

 private:
  ImportWatch watch_;
};

// "window class", "global atom", ... for a finding.
const char* LastingKindName(LastingKind kind);

}  // namespace vex
