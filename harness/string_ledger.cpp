#include "harness/string_ledger.h"

#include <map>
#include <mutex>
#include <set>

namespace vex {
namespace {

struct Books {
  std::mutex lock;
  std::map<const void*, LedgerEntry> live;
  std::set<const void*> freed;  // freed and not made again since
  std::vector<LedgerEvent> events;
  std::uint64_t serials = 0;
  std::size_t allocations = 0;
  std::size_t module_allocations = 0;
  std::size_t bad_frees = 0;
  bool active = false;
  bool history = false;
  StringLedger::TakenBack taken_back = nullptr;  // for the paged texts
};

// The function-local static is built on first use, so a wrapper can reach the books however early
// it is called.
Books& books() {
  static Books b;
  return b;
}

void Note(BSTR allocated, Party by, bool lent = false, bool paged = false) {
  if (!allocated) return;
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  if (!b.active) return;
  const LedgerEntry entry{++b.serials, by, by, lent, paged};
  b.live[allocated] = entry;
  ++b.allocations;
  if (by == Party::kModule) ++b.module_allocations;
  if (!b.history) return;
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

// A paged text's memory is its host's: the allocator never sees it, and the host is
// told once the books are closed on it, outside the lock, so that it may log.
bool TakeBackPaged(std::unique_lock<std::mutex>& guard, const void* text, Party by) {
  Books& b = books();
  const StringLedger::TakenBack taken_back = b.taken_back;
  guard.unlock();
  if (taken_back) taken_back(text, by);
  return false;
}

// Books a free and says whether it may reach the allocator.
bool NoteFree(const void* text, Party by) {
  if (!text) return true;
  Books& b = books();
  std::unique_lock<std::mutex> guard(b.lock);
  if (!b.active) return true;
  const auto found = b.live.find(text);
  if (found != b.live.end() && found->second.paged) {
    Record(b, {LedgerEvent::kFreed, by, text, found->second.serial});
    b.live.erase(found);
    if (b.history) b.freed.insert(text);
    return TakeBackPaged(guard, text, by);
  }
  if (found != b.live.end()) {
    if (found->second.lent && by == Party::kModule) {
      ++b.bad_frees;
      Record(b, {LedgerEvent::kLentFree, by, text, found->second.serial});
      return false;
    }
    Record(b, {LedgerEvent::kFreed, by, text, found->second.serial});
    b.live.erase(found);
    if (b.history) b.freed.insert(text);
    return true;
  }
  ++b.bad_frees;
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
  BSTR result = CallNext<ModuleAllocLen>(text, length);
  Note(result, Party::kModule);
  return result;
}

BSTR WINAPI ModuleAlloc(const OLECHAR* text) {
  BSTR result = CallNext<ModuleAlloc>(text);
  Note(result, Party::kModule);
  return result;
}

BSTR WINAPI ModuleAllocByteLen(LPCSTR text, UINT length) {
  BSTR result = CallNext<ModuleAllocByteLen>(text, length);
  Note(result, Party::kModule);
  return result;
}

bool IsPaged(const void* text) {
  Books& b = books();
  std::lock_guard<std::mutex> guard(b.lock);
  const auto found = b.live.find(text);
  return found != b.live.end() && found->second.paged;
}

// A paged text's pages go when it is freed, and the new text may be made of the old
// one (SysReAllocStringLen(&text, text, shorter) trims it in place): the new text is
// made first, and the old one freed after. Where that fails the old one stays, as a
// reallocation that fails leaves it.
template <auto StandIn, typename... Text>
INT ReplacePaged(BSTR* location, Text... text) {
  BSTR fresh = nullptr;
  if (!CallNext<StandIn>(&fresh, text...) || !fresh) return FALSE;
  NoteFree(*location, Party::kModule);
  *location = fresh;
  Note(fresh, Party::kModule);
  return TRUE;
}

// A location whose old text must not be freed gets a new text beside it: the
// reallocation of a location that holds null, which makes a text. (It reports success
// even when there was no memory for it, so the text itself tells.)
template <auto StandIn, typename... Text>
INT ModuleReAllocate(BSTR* location, Text... text) {
  if (IsPaged(*location)) return ReplacePaged<StandIn>(location, text...);
  if (!NoteFree(*location, Party::kModule)) {
    BSTR fresh = nullptr;
    if (!CallNext<StandIn>(&fresh, text...) || !fresh) return FALSE;
    *location = fresh;
    Note(fresh, Party::kModule);
    return TRUE;
  }
  const INT ok = CallNext<StandIn>(location, text...);
  if (ok) Note(*location, Party::kModule);
  return ok;
}

INT WINAPI ModuleReAllocLen(BSTR* location, const OLECHAR* text, UINT length) {
  return ModuleReAllocate<ModuleReAllocLen>(location, text, length);
}

INT WINAPI ModuleReAlloc(BSTR* location, const OLECHAR* text) {
  return ModuleReAllocate<ModuleReAlloc>(location, text);
}

void WINAPI ModuleFree(BSTR text) {
  if (NoteFree(text, Party::kModule)) CallNext<ModuleFree>(text);
}

// By name, by their ordinals in oleaut32's export table, and through GetProcAddress.
const WatchedImport kWatched[] = {
    Watched<ModuleAlloc>("SysAllocString", "oleaut32.dll", 2),
    Watched<ModuleReAlloc>("SysReAllocString", "oleaut32.dll", 3),
    Watched<ModuleAllocLen>("SysAllocStringLen", "oleaut32.dll", 4),
    Watched<ModuleReAllocLen>("SysReAllocStringLen", "oleaut32.dll", 5),
    Watched<ModuleFree>("SysFreeString", "oleaut32.dll", 6),
    Watched<ModuleAllocByteLen>("SysAllocStringByteLen", "oleaut32.dll", 150),
};

}  // namespace

// The delegated constructor opens the books before Watch patches anything, so the first redirected
// call is already booked.
StringLedger::StringLedger(HMODULE module, bool history) : StringLedger(BooksOnly{}, history) {
  Watch(module);
}

bool StringLedger::Watch(HMODULE module) {
  return watch_.Watch(module);
}

StringLedger::StringLedger(BooksOnly, bool history) : watch_(kWatched) {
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
  watch_.ModuleUnloaded();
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

void StringLedger::BookPaged(const void* text, TakenBack taken_back) {
  {
    Books& b = books();
    std::lock_guard<std::mutex> guard(b.lock);
    b.taken_back = taken_back;
  }
  Note(static_cast<BSTR>(const_cast<void*>(text)), Party::kHost, false, true);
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
