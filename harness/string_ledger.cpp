/*
 * Redirects a module's string imports to wrappers that call the real oleaut32 functions and enter
 * each call in one process-wide set of books. An allocation is booked after the system call
 * returns, while a free is booked first, because the answer decides whether the system call
 * happens at all. The books are static, since the wrappers carry no ledger argument, and one mutex
 * guards them against calls from several threads. Opening a ledger empties the books and switches
 * them on before imports are patched; closing it switches them off, and wrappers still called then
 * simply pass through.
 */
#include "harness/string_ledger.h"

#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "harness/pe_image.h"

namespace vex {
namespace {

// Every field is read and written under `lock`, including `active` and `history`.
struct Books {
  std::mutex lock;
  std::map<const void*, LedgerEntry> live;
  std::set<const void*> freed;  // freed and not made again since
  std::vector<LedgerEvent> events;
  // Not reset when a new ledger opens, so a serial stays unique across ledgers too.
  std::uint64_t serials = 0;
  std::size_t allocations = 0;
  std::size_t module_allocations = 0;
  std::size_t bad_frees = 0;
  bool active = false;
  bool history = false;
};

// The function-local static is built on first use, so a wrapper can reach the books however early
// it is called.
Books& books() {
  static Books b;
  return b;
}

// Enters a new text under its address, with its maker as first owner. A null from a failed
// allocation is neither booked nor counted.
void Note(BSTR allocated, Party by, bool lent = false) {
  if (!allocated) return;
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  if (!b.active) return;
  const LedgerEntry entry{++b.serials, by, by, lent};
  // Overwrites an entry still standing at this address, which happens when the earlier text was
  // freed where the ledger could not see it.
  b.live[allocated] = entry;
  ++b.allocations;
  if (by == Party::kModule) ++b.module_allocations;
  if (!b.history) return;
  // The address is in use again, so its next free is an ordinary one: made, freed, made and freed
  // gives two kFreed events and no double free.
  b.freed.erase(allocated);
  b.events.push_back({LedgerEvent::kMade, by, allocated, entry.serial});
}

// A text is a heap block: private, committed, writable memory. A pointer into an
// image (a table, a constant), onto a stack or nowhere is no text anybody made.
bool InTheHeap(const void* text) {
  MEMORY_BASIC_INFORMATION region;
  // A BSTR's length prefix lies in the four bytes before its text, so the query starts there, at
  // memory the allocator would touch.
  if (VirtualQuery(static_cast<const char*>(text) - sizeof(DWORD), &region, sizeof region) != sizeof region)
    return false;
  return region.State == MEM_COMMIT && region.Type == MEM_PRIVATE &&
         (region.Protect & (PAGE_READWRITE | PAGE_EXECUTE_READWRITE)) != 0;
}

// The caller must already hold `b.lock`; std::mutex is not recursive, so locking here would
// deadlock.
void Record(Books& b, LedgerEvent event) {
  if (b.history) b.events.push_back(event);
}

// Books a free and says whether it may reach the allocator.
bool NoteFree(const void* text, Party by) {
  // SysFreeString ignores null, so a null is passed on and never counted as a bad free.
  if (!text) return true;
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  if (!b.active) return true;
  const auto found = b.live.find(text);
  if (found != b.live.end()) {
    // The entry stays in `live`, so the host can still free or strike its text later. A host's own
    // free of a lent text takes the ordinary path below.
    if (found->second.lent && by == Party::kModule) {
      ++b.bad_frees;
      Record(b, {LedgerEvent::kLentFree, by, text, found->second.serial});
      return false;
    }
    // Recorded before the erase, which invalidates `found` and with it the serial.
    Record(b, {LedgerEvent::kFreed, by, text, found->second.serial});
    b.live.erase(found);
    if (b.history) b.freed.insert(text);
    return true;
  }
  // Anything not live counts as a bad free, even the unseen text that is let through at the end.
  ++b.bad_frees;
  // Asked before the heap test, because a freed block often still lies in committed, writable
  // memory and would pass as an unseen text.
  if (b.freed.count(text)) {
    Record(b, {LedgerEvent::kDoubleFree, by, text, 0});
    return false;
  }
  if (!InTheHeap(text)) {
    Record(b, {LedgerEvent::kForeignFree, by, text, 0});
    return false;
  }
  Record(b, {LedgerEvent::kUnseenFree, by, text, 0});
  return true;
}

BSTR WINAPI ModuleAllocLen(const OLECHAR* text, UINT length) {
  BSTR result = SysAllocStringLen(text, length);
  Note(result, Party::kModule);
  return result;
}

BSTR WINAPI ModuleAlloc(const OLECHAR* text) {
  BSTR result = SysAllocString(text);
  Note(result, Party::kModule);
  return result;
}

BSTR WINAPI ModuleAllocByteLen(LPCSTR text, UINT length) {
  BSTR result = SysAllocStringByteLen(text, length);
  Note(result, Party::kModule);
  return result;
}

// A location whose old text must not be freed gets a new text beside it.
INT WINAPI ModuleReAllocLen(BSTR* location, const OLECHAR* text, UINT length) {
  // A reallocation is booked as a free of the old text followed by a new one. If a module
  // reallocates a lent text, NoteFree notes kLentFree and refuses, the old text stays live, and
  // the module gets a separate text booked as its own.
  BSTR old = *location;
  if (!NoteFree(old, Party::kModule)) {
    BSTR fresh = SysAllocStringLen(text, length);
    // `*location` is still untouched here, so a failed allocation leaves the caller its old
    // pointer.
    if (!fresh) return FALSE;
    *location = fresh;
    Note(fresh, Party::kModule);
    return TRUE;
  }
  INT ok = SysReAllocStringLen(location, text, length);
  // Even a text that kept its address gets a new entry and a new serial.
  if (ok) Note(*location, Party::kModule);
  return ok;
}

INT WINAPI ModuleReAlloc(BSTR* location, const OLECHAR* text) {
  // A null text becomes length 0, since wcslen must not be given null.
  return ModuleReAllocLen(location, text, text ? static_cast<UINT>(std::wcslen(text)) : 0);
}

void WINAPI ModuleFree(BSTR text) {
  // Booking comes first: once freed, the address could be handed to another thread, whose new
  // entry this free would then erase.
  if (NoteFree(text, Party::kModule)) SysFreeString(text);
}

struct Watched {
  const char* name;
  WORD ordinal;  // in oleaut32's export table
  const void* replacement;
};

// Each row serves lookups by name and by ordinal. A replacement needs the exact signature and
// calling convention of the function it stands for, because callers reach it through an unchanged
// call.
const Watched kWatched[] = {
    {"SysAllocString", 2, reinterpret_cast<const void*>(ModuleAlloc)},
    {"SysReAllocString", 3, reinterpret_cast<const void*>(ModuleReAlloc)},
    {"SysAllocStringLen", 4, reinterpret_cast<const void*>(ModuleAllocLen)},
    {"SysReAllocStringLen", 5, reinterpret_cast<const void*>(ModuleReAllocLen)},
    {"SysFreeString", 6, reinterpret_cast<const void*>(ModuleFree)},
    {"SysAllocStringByteLen", 150, reinterpret_cast<const void*>(ModuleAllocByteLen)},
};

const Watched* WatchedByName(const char* name) {
  for (const Watched& w : kWatched) {
    if (std::strcmp(w.name, name) == 0) return &w;
  }
  return nullptr;
}

const Watched* WatchedByOrdinal(WORD ordinal) {
  for (const Watched& w : kWatched) {
    if (w.ordinal == ordinal) return &w;
  }
  return nullptr;
}

// Import tables may spell a DLL's name in any case, so the comparison ignores it.
bool IsAutomationDll(const char* name) {
  return _stricmp(name, "oleaut32.dll") == 0 || _stricmp(name, "oleaut32") == 0;
}

FARPROC WINAPI ModuleGetProcAddress(HMODULE module, LPCSTR name);

FARPROC AsProc(const void* function) {
  return reinterpret_cast<FARPROC>(const_cast<void*>(function));
}

// A module that finds the string functions at run time gets the watched ones too,
// and one that looks up GetProcAddress itself gets this one.
FARPROC WINAPI ModuleGetProcAddress(HMODULE module, LPCSTR name) {
  // The real lookup runs first, so a name that does not exist fails just as it would unwatched.
  const FARPROC found = GetProcAddress(module, name);
  if (!found) return found;
  // GetProcAddress takes an ordinal in place of a name when the high word is zero: 6 means ordinal
  // 6 and must not be read as a string.
  const bool by_ordinal = (reinterpret_cast<ULONG_PTR>(name) >> 16) == 0;
  if (!by_ordinal && std::strcmp(name, "GetProcAddress") == 0)
    return AsProc(reinterpret_cast<const void*>(ModuleGetProcAddress));
  if (module != GetModuleHandleW(L"oleaut32.dll")) return found;
  const Watched* watched = by_ordinal ? WatchedByOrdinal(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)))
                                      : WatchedByName(name);
  return watched ? AsProc(watched->replacement) : found;
}

// Returns null for an import to be left alone. The DLL matters only for ordinals, whose numbers
// have meaning within a single DLL; a name is matched whichever DLL it comes from.
const void* ReplacementFor(const ImportedModule& from, const ImportedFunction& function) {
  if (function.name) {
    if (std::strcmp(function.name, "GetProcAddress") == 0)
      return reinterpret_cast<const void*>(ModuleGetProcAddress);
    const Watched* watched = WatchedByName(function.name);
    return watched ? watched->replacement : nullptr;
  }
  const Watched* watched = IsAutomationDll(from.name) ? WatchedByOrdinal(function.ordinal) : nullptr;
  return watched ? watched->replacement : nullptr;
}

}  // namespace

// The delegated constructor opens the books before Watch patches anything, so the first redirected
// call is already booked.
StringLedger::StringLedger(HMODULE module, bool history) : StringLedger(BooksOnly{}, history) {
  Watch(module);
}

bool StringLedger::Watch(HMODULE module) {
  struct Planned {
    void** entry;
    const void* replacement;
  };
  // The whole plan is gathered before any entry is changed, so an unbound import found late cannot
  // leave the module half patched.
  std::vector<Planned> planned;
  for (const ImportedModule& imported : PeImage(module).Imports()) {
    for (const ImportedFunction& function : imported.functions) {
      const void* replacement = ReplacementFor(imported, function);
      if (!replacement) continue;
      // An entry the loader has yet to write would lose the patch to it.
      if (!function.bound) return false;
      planned.push_back({function.entry, replacement});
    }
  }
  for (const Planned& plan : planned)
    patches_.push_back(std::make_unique<ImportPatch>(plan.entry, plan.replacement));
  return true;
}

StringLedger::StringLedger(BooksOnly, bool history) {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  b.live.clear();
  b.freed.clear();
  b.events.clear();
  b.allocations = b.module_allocations = b.bad_frees = 0;
  b.history = history;
  b.active = true;
}

// `patches_` is destroyed after this body, so a wrapper called in between finds the books closed
// and goes straight to the system.
StringLedger::~StringLedger() {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  b.active = false;
}

void StringLedger::ModuleUnloaded() {
  for (const std::unique_ptr<ImportPatch>& patch : patches_) patch->Abandon();
}

BSTR StringLedger::Allocate(const wchar_t* text, UINT length) {
  BSTR result = SysAllocStringLen(text, length);
  Note(result, Party::kHost);
  return result;
}

BSTR StringLedger::AllocateLent(const wchar_t* text, UINT length) {
  BSTR result = SysAllocStringLen(text, length);
  Note(result, Party::kHost, true);
  return result;
}

// Only the address is used as a key, so the cast never leads to a write.
void StringLedger::BookLent(const void* text) {
  Note(static_cast<BSTR>(const_cast<void*>(text)), Party::kHost, true);
}

// Leaves no event and does not mark the address as freed, since no allocator is involved. An
// unknown address is ignored.
void StringLedger::StrikeLent(const void* text) {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  b.live.erase(text);
}

void StringLedger::Free(BSTR text) {
  if (NoteFree(text, Party::kHost)) SysFreeString(text);
}

std::optional<LedgerEntry> StringLedger::Find(const void* text) {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  const auto found = b.live.find(text);
  if (found == b.live.end()) return std::nullopt;
  return found->second;
}

std::vector<std::pair<const void*, LedgerEntry>> StringLedger::Live() {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  return {b.live.begin(), b.live.end()};
}

// Changes only the owner; maker, serial and lent flag stay, and an address that is not live is
// ignored.
void StringLedger::Transfer(const void* text, Party to) {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  const auto found = b.live.find(text);
  if (found != b.live.end()) found->second.owner = to;
}

// The swap empties the books under the lock, so no event is returned twice or lost.
std::vector<LedgerEvent> StringLedger::TakeEvents() {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  std::vector<LedgerEvent> events;
  events.swap(b.events);
  return events;
}

std::size_t StringLedger::live() const {
  std::lock_guard<std::mutex> guard(books().lock);
  return books().live.size();
}
std::size_t StringLedger::allocations() const {
  std::lock_guard<std::mutex> guard(books().lock);
  return books().allocations;
}
std::size_t StringLedger::module_allocations() const {
  std::lock_guard<std::mutex> guard(books().lock);
  return books().module_allocations;
}
std::size_t StringLedger::bad_frees() const {
  std::lock_guard<std::mutex> guard(books().lock);
  return books().bad_frees;
}

}  // namespace vex
