// Keeps the books of the automation strings that a module makes and frees, through
// its imports of oleaut32 (by name or by ordinal, and through GetProcAddress), and of
// every string the host makes or frees through the ledger. Run under OANOCACHE=1 so
// that the system's string cache cannot hide a double free.
//
// A free that would harm the process does not reach the allocator: a text freed a
// second time, a pointer into anything but the heap, a text the host lent and still
// holds. It is noted instead, so that whoever reads the books can say what happened.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "harness/import_watch.h"

namespace vex {

enum class Party { kHost, kModule };

// A live text as the ledger knows it. Serials count from 1 and are never reused, so
// a text made at the address of a freed one is told apart from it.
struct LedgerEntry {
  std::uint64_t serial;
  Party made_by;
  Party owner;         // who must free it: the maker, until it is handed over
  bool lent;           // the host lends it and keeps it: nobody else may free it
  bool paged = false;  // laid out by the host in memory of its own, which it takes back
};

struct LedgerEvent {
  enum Kind {
    kMade,         // an allocation
    kFreed,        // a live text freed (a reallocation frees its old text)
    kDoubleFree,   // a text freed before (with history kept): kept from the allocator
    kLentFree,     // a text the host lent: kept from the allocator, still live
    kForeignFree,  // a pointer outside the heap: kept from the allocator
    kUnseenFree,   // a heap pointer the ledger never saw made: handed on
  };
  Kind kind;
  Party by;  // who made the call
  const void* text;
  std::uint64_t serial;  // of the text concerned; 0 when the ledger does not know it
};

class StringLedger {
 public:
  // Watches the module's string functions while the ledger lives. One ledger at a
  // time. With `history`, it also keeps every event and the addresses freed, for
  // telling a double free from a text it never saw; that costs memory for as long as
  // it runs, which a long test that measures the process cannot afford.
  explicit StringLedger(HMODULE module, bool history = false);
  // Opens the books and watches no module yet: Watch is given it as it loads
  // (harness/early_load.h), before any of its code runs.
  struct BooksOnly {};
  StringLedger(BooksOnly, bool history);
  ~StringLedger();
  StringLedger(const StringLedger&) = delete;
  StringLedger& operator=(const StringLedger&) = delete;

  // Patches the module's imports of the watched functions and of GetProcAddress.
  // Returns false, patching nothing, while they are not bound yet.
  bool Watch(HMODULE module);
  // The module has been unloaded: there is no import table left to put back. The
  // books stay open for what the host does.
  void ModuleUnloaded();
  // Whether the module imports any function the ledger watches.
  bool watching() const { return watch_.watching(); }

  // For texts made or freed outside the module (a fake host's replies).
  static BSTR Allocate(const wchar_t* text, UINT length);
  static void Free(BSTR text);
  // A text the host lends for a call: the module may read it but not free it.
  static BSTR AllocateLent(const wchar_t* text, UINT length);
  // A lent text the host laid out in memory of its own, booked while it is lent and
  // struck from the books when it is taken back. (A free of it is kept from the
  // allocator, which did not make it.)
  static void BookLent(const void* text);
  static void StrikeLent(const void* text);
  // A text the host laid out in memory of its own and hands over as an ordinary
  // one (a reply): its free, by either party, is booked as a free and kept from the
  // allocator, and `taken_back` is called after it with the text and who freed it,
  // so that the host can make its memory unreadable. One function for all of them.
  using TakenBack = void (*)(const void* text, Party by);
  static void BookPaged(const void* text, TakenBack taken_back);

  static std::optional<LedgerEntry> Find(const void* text);
  // Every live text, by address.
  static std::vector<std::pair<const void*, LedgerEntry>> Live();
  // Makes a live text the host's (a result handed over) or the module's (a reply).
  static void Transfer(const void* text, Party to);
  // What happened since the last call, oldest first (with history only).
  static std::vector<LedgerEvent> TakeEvents();

  std::size_t live() const;         // allocated and not yet freed
  std::size_t allocations() const;  // by anybody, since the ledger started
  std::size_t module_allocations() const;
  std::size_t bad_frees() const;  // frees of a text not live, or lent: double, foreign, unseen or lent

 private:
  ImportWatch watch_;
};

}  // namespace vex
