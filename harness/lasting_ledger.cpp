#include "harness/lasting_ledger.h"

#include <cwctype>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

namespace vex {
namespace {

using Key = std::pair<LastingKind, std::uintptr_t>;

// Each entry with its place in the order made.
struct Entry {
  // Taken from Books::made when first booked. The map sorts by key, so Live needs this to restore
  // the order.
  std::uint64_t serial;
  LastingObject object;
};

// One set of books for the process: the stand-ins are static, as the watch's table is.
struct Books {
  // Guards the fields below. It is not recursive and is taken only around the bookkeeping, not
  // around the call passed on, which may block or run other code.
  std::mutex lock;
  std::map<Key, Entry> live;
  std::uint64_t made = 0;
  // Only Book looks at this. Unbook and Update still work on closed books, where they can add
  // nothing.
  bool open = false;
};
Books g_books;

template <typename T>
std::uintptr_t Word(T value) {
  // A C-style cast because T may be a pointer or handle, which needs reinterpret_cast, or an
  // integer such as an ATOM or DWORD, which needs static_cast.
  return (std::uintptr_t)(value);
}

// A name the module passed, or nothing for an atom passed as a name (MAKEINTATOM).
std::wstring NameOf(const wchar_t* name) {
  // A null name counts as an atom here too, since its high bits are zero, so it gives an empty
  // string and is not read.
  return IS_INTRESOURCE(name) ? std::wstring() : std::wstring(name);
}
std::wstring NameOf(const char* name) {
  if (IS_INTRESOURCE(name)) return {};
  std::wstring wide;
  // Widens byte by byte, without a code page. The step through unsigned char stops sign extension:
  // byte 0xE9 becomes 0x00E9, not 0xFFE9.
  for (const char* c = name; *c; ++c) wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
  return wide;
}

// Adds one reference to what is booked under the key, or books it.
void Book(const LastingObject& object) {
  // A zero handle means the call failed, so callers such as MadeNamed and MadeClass can hand over
  // a result unchecked.
  if (!object.handle) return;
  std::lock_guard<std::mutex> guard(g_books.lock);
  if (!g_books.open) return;
  // try_emplace leaves an existing entry alone, so a repeat keeps the first booking's serial,
  // name, procedure and maker. The counter moves only on a real insertion: the first object gets
  // serial 1, and booking it again leaves made at 1 and its references at 2.
  const auto [at, made] =
      g_books.live.try_emplace(Key{object.kind, object.handle}, Entry{g_books.made + 1, object});
  if (made) {
    ++g_books.made;
    return;
  }
  // One more reference whatever count the new booking carries. A pin, once set, stays set.
  ++at->second.object.references;
  at->second.object.pinned |= object.pinned;
}

// The bare form of an entry: no owner, procedure or name, never due, one reference, not pinned.
// Callers fill in what their kind has before booking it.
LastingObject Made(LastingKind kind, std::uintptr_t handle, const char* by) {
  return {kind, handle, 0, nullptr, {}, kNeverDue, 1, false, by};
}

// An atom or a module, booked with the name the module asked for it by.
template <typename Handle, typename Char>
Handle MadeNamed(Handle handle, LastingKind kind, const Char* name, const char* by) {
  LastingObject booked = Made(kind, Word(handle), by);
  booked.name = NameOf(name);
  Book(booked);
  return handle;
}

// Takes one reference away, or all of them; what has none left, and is not pinned,
// leaves the books.
void Unbook(LastingKind kind, std::uintptr_t handle, bool every_reference = true) {
  // Kinds that end with a single call (sections, slots, timers, waits) use the default and go at
  // once. Atoms, console handlers and modules pass false and go by count. A handle that was never
  // booked is ignored.
  std::lock_guard<std::mutex> guard(g_books.lock);
  const auto found = g_books.live.find(Key{kind, handle});
  if (found == g_books.live.end()) return;
  LastingObject& object = found->second.object;
  // The count is touched only when one reference is given back. A module loaded twice goes from 2
  // to 1 and stays, then from 1 to 0 and is erased. A pinned entry stays whatever the count comes
  // to.
  if ((!every_reference && --object.references > 0) || object.pinned) return;
  g_books.live.erase(found);
}

// Erases every entry of the kind that matches, whatever its references. The predicate runs under
// the lock, so it must not call back into the books.
template <typename Matches>
void UnbookWhere(LastingKind kind, Matches matches) {
  std::lock_guard<std::mutex> guard(g_books.lock);
  // erase returns the next position, so both branches move the loop on without using an iterator
  // that is no longer valid.
  for (auto at = g_books.live.begin(); at != g_books.live.end();)
    at = at->first.first == kind && matches(at->second.object) ? g_books.live.erase(at) : std::next(at);
}

// Changes an entry in place, keeping its serial; an unknown handle is ignored. The change runs
// under the lock, so it must not book or unbook anything.
template <typename Change>
void Update(LastingKind kind, std::uintptr_t handle, Change change) {
  std::lock_guard<std::mutex> guard(g_books.lock);
  const auto found = g_books.live.find(Key{kind, handle});
  if (found != g_books.live.end()) change(found->second.object);
}

// Gives a time on the GetTickCount64 clock, in milliseconds: a delay of 250 at tick 10000 is due
// at 10250. The sum is 64-bit, so a long delay does not wrap.
ULONGLONG DueAfter(DWORD milliseconds) {
  return milliseconds == INFINITE ? kNeverDue : GetTickCount64() + milliseconds;
}

// Window class names are matched without regard to case, so a module may unregister a class under
// another spelling than it registered.
bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// --- Window classes

template <typename Class>
ATOM MadeClass(ATOM atom, const Class& type, std::uintptr_t instance, const char* by) {
  // Serves both WNDCLASS and WNDCLASSEX, whose fields used here have the same names. The atom is
  // the key, so the class can later be found by atom as well as by name.
  LastingObject booked = Made(LastingKind::kWindowClass, atom, by);
  booked.owner = instance;
  booked.procedure = reinterpret_cast<const void*>(type.lpfnWndProc);
  booked.name = NameOf(type.lpszClassName);
  Book(booked);
  return atom;
}
ATOM WINAPI OnRegisterClassA(const WNDCLASSA* type) {
  return MadeClass(CallNext<OnRegisterClassA>(type), *type, Word(type->hInstance), "RegisterClassA");
}
ATOM WINAPI OnRegisterClassW(const WNDCLASSW* type) {
  return MadeClass(CallNext<OnRegisterClassW>(type), *type, Word(type->hInstance), "RegisterClassW");
}
ATOM WINAPI OnRegisterClassExA(const WNDCLASSEXA* type) {
  return MadeClass(CallNext<OnRegisterClassExA>(type), *type, Word(type->hInstance), "RegisterClassExA");
}
ATOM WINAPI OnRegisterClassExW(const WNDCLASSEXW* type) {
  return MadeClass(CallNext<OnRegisterClassExW>(type), *type, Word(type->hInstance), "RegisterClassExW");
}

// Unbooks only after a successful call, as a class still in use stays registered.
template <typename Char>
BOOL UnregisteredClass(BOOL done, const Char* name) {
  if (!done) return done;
  const std::wstring named = NameOf(name);
  // The name argument may be an atom instead of text: MAKEINTATOM(0xC012) is compared with the
  // booked handles as 0xC012. Otherwise atom is 0 and the names are compared.
  const std::uintptr_t atom = IS_INTRESOURCE(name) ? Word(name) : 0;
  UnbookWhere(LastingKind::kWindowClass, [&](const LastingObject& type) {
    return atom ? type.handle == atom : SameName(type.name, named);
  });
  return done;
}
BOOL WINAPI OnUnregisterClassA(LPCSTR name, HINSTANCE instance) {
  return UnregisteredClass(CallNext<OnUnregisterClassA>(name, instance), name);
}
BOOL WINAPI OnUnregisterClassW(LPCWSTR name, HINSTANCE instance) {
  return UnregisteredClass(CallNext<OnUnregisterClassW>(name, instance), name);
}

// --- Global atoms: GlobalAddAtom of a name the table holds adds a reference

ATOM WINAPI OnGlobalAddAtomA(LPCSTR name) {
  return MadeNamed(CallNext<OnGlobalAddAtomA>(name), LastingKind::kGlobalAtom, name, "GlobalAddAtomA");
}
ATOM WINAPI OnGlobalAddAtomW(LPCWSTR name) {
  return MadeNamed(CallNext<OnGlobalAddAtomW>(name), LastingKind::kGlobalAtom, name, "GlobalAddAtomW");
}
ATOM WINAPI OnGlobalDeleteAtom(ATOM atom) {
  const ATOM left = CallNext<OnGlobalDeleteAtom>(atom);
  // Zero is the success answer here, the reverse of the BOOL functions. One delete undoes one add,
  // so only one reference goes.
  if (left == 0) Unbook(LastingKind::kGlobalAtom, atom, false);
  return left;
}

// --- Console control handlers (a null handler is the process's Ctrl+C flag)

BOOL WINAPI OnSetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  const BOOL done = CallNext<OnSetConsoleCtrlHandler>(handler, add);
  // A routine added twice is one entry with two references, and each removal takes one back.
  if (done && handler) {
    LastingObject booked = Made(LastingKind::kConsoleHandler, Word(handler), "SetConsoleCtrlHandler");
    booked.procedure = reinterpret_cast<const void*>(handler);
    if (add)
      Book(booked);
    else
      Unbook(LastingKind::kConsoleHandler, Word(handler), false);
  }
  return done;
}

// --- Critical sections

void MadeSection(CRITICAL_SECTION* section, const char* by) {
  // The key is the section's address, since a section has no handle.
  Book(Made(LastingKind::kCriticalSection, Word(section), by));
}
// This form returns nothing to test, so it is booked unconditionally; the two below book only on
// success.
void WINAPI OnInitializeCriticalSection(CRITICAL_SECTION* section) {
  CallNext<OnInitializeCriticalSection>(section);
  MadeSection(section, "InitializeCriticalSection");
}
BOOL WINAPI OnInitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* section, DWORD spin) {
  const BOOL done = CallNext<OnInitializeCriticalSectionAndSpinCount>(section, spin);
  if (done) MadeSection(section, "InitializeCriticalSectionAndSpinCount");
  return done;
}
BOOL WINAPI OnInitializeCriticalSectionEx(CRITICAL_SECTION* section, DWORD spin, DWORD flags) {
  const BOOL done = CallNext<OnInitializeCriticalSectionEx>(section, spin, flags);
  if (done) MadeSection(section, "InitializeCriticalSectionEx");
  return done;
}
void WINAPI OnDeleteCriticalSection(CRITICAL_SECTION* section) {
  Unbook(LastingKind::kCriticalSection, Word(section));
  CallNext<OnDeleteCriticalSection>(section);
}

// --- Fiber-local storage

DWORD WINAPI OnFlsAlloc(PFLS_CALLBACK_FUNCTION callback) {
  // The booked handle is the slot plus one, because Book drops a zero handle: slot 0 is booked as
  // 1. Whoever reads the handle from Live must take the one off again.
  const DWORD slot = CallNext<OnFlsAlloc>(callback);
  if (slot != FLS_OUT_OF_INDEXES) {
    // Slot 0 is a slot like any other; the books key it one up.
    LastingObject booked = Made(LastingKind::kFiberSlot, Word(slot) + 1, "FlsAlloc");
    booked.procedure = reinterpret_cast<const void*>(callback);
    Book(booked);
  }
  return slot;
}
BOOL WINAPI OnFlsFree(DWORD slot) {
  const BOOL done = CallNext<OnFlsFree>(slot);
  // Needs the same shift as OnFlsAlloc, or it would strike out the neighbouring slot.
  if (done) Unbook(LastingKind::kFiberSlot, Word(slot) + 1);
  return done;
}

// --- Modules

template <typename Char>
HMODULE LoadedModule(HMODULE module, const Char* name, const char* by) {
  // Loading a module that is already loaded returns the same handle, so it adds a reference to the
  // one entry, which keeps the name it was first loaded by.
  return MadeNamed(module, LastingKind::kModule, name, by);
}
HMODULE WINAPI OnLoadLibraryA(LPCSTR name) {
  return LoadedModule(CallNext<OnLoadLibraryA>(name), name, "LoadLibraryA");
}
HMODULE WINAPI OnLoadLibraryW(LPCWSTR name) {
  return LoadedModule(CallNext<OnLoadLibraryW>(name), name, "LoadLibraryW");
}
HMODULE WINAPI OnLoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
  return LoadedModule(CallNext<OnLoadLibraryExA>(name, file, flags), name, "LoadLibraryExA");
}
HMODULE WINAPI OnLoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
  return LoadedModule(CallNext<OnLoadLibraryExW>(name, file, flags), name, "LoadLibraryExW");
}
BOOL WINAPI OnFreeLibrary(HMODULE module) {
  const BOOL done = CallNext<OnFreeLibrary>(module);
  if (done) Unbook(LastingKind::kModule, Word(module), false);
  return done;
}

// Gives a reference back and ends the calling thread, never returning: a worker of
// the plug-in's own that holds its module ends so, and the module goes with it.
void WINAPI OnFreeLibraryAndExitThread(HMODULE module, DWORD code) {
  // Must come before the call, as nothing after it runs.
  Unbook(LastingKind::kModule, Word(module), false);
  CallNext<OnFreeLibraryAndExitThread>(module, code);
}

// GetModuleHandleEx adds a reference unless told not to; a pin is for good.
template <typename Char>
BOOL ModuleTaken(BOOL done, DWORD flags, const Char* name, HMODULE* module, const char* by) {
  // Nothing is booked when the call failed, when there is no handle to read, or when no reference
  // was taken that would have to be given back.
  if (!done || !module || (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) return done;
  LastingObject booked = Made(LastingKind::kModule, Word(*module), by);
  // With FROM_ADDRESS the name argument is an address inside the module, not text, and must not be
  // read as a string.
  if (!(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) booked.name = NameOf(name);
  booked.pinned = (flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0;
  // A pin is not a reference that FreeLibrary can return, so a first booking by pin starts at 0.
  // Unbook keeps the entry for its pinned flag.
  if (booked.pinned) booked.references = 0;
  Book(booked);
  return done;
}
BOOL WINAPI OnGetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module) {
  return ModuleTaken(CallNext<OnGetModuleHandleExA>(flags, name, module), flags, name, module,
                     "GetModuleHandleExA");
}
BOOL WINAPI OnGetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) {
  return ModuleTaken(CallNext<OnGetModuleHandleExW>(flags, name, module), flags, name, module,
                     "GetModuleHandleExW");
}

// --- Timer-queue timers, registered waits, thread-pool timers

BOOL WINAPI OnCreateTimerQueueTimer(HANDLE* timer, HANDLE queue, WAITORTIMERCALLBACK callback, void* context,
                                    DWORD due, DWORD period, ULONG flags) {
  // The handle exists only after the call has written it to *timer. A null queue, the default one,
  // is booked as owner 0.
  const BOOL done = CallNext<OnCreateTimerQueueTimer>(timer, queue, callback, context, due, period, flags);
  if (done && timer) {
    LastingObject booked = Made(LastingKind::kQueueTimer, Word(*timer), "CreateTimerQueueTimer");
    booked.owner = Word(queue);
    booked.procedure = reinterpret_cast<const void*>(callback);
    booked.due_at = DueAfter(due);
    Book(booked);
  }
  return done;
}
BOOL WINAPI OnChangeTimerQueueTimer(HANDLE queue, HANDLE timer, ULONG due, ULONG period) {
  const BOOL done = CallNext<OnChangeTimerQueueTimer>(queue, timer, due, period);
  // Only the due time is booked again; the period is not recorded.
  if (done)
    Update(LastingKind::kQueueTimer, Word(timer), [&](LastingObject& t) { t.due_at = DueAfter(due); });
  return done;
}
// Gone even when the answer is ERROR_IO_PENDING: its callback was running.
BOOL WINAPI OnDeleteTimerQueueTimer(HANDLE queue, HANDLE timer, HANDLE done_event) {
  Unbook(LastingKind::kQueueTimer, Word(timer));
  return CallNext<OnDeleteTimerQueueTimer>(queue, timer, done_event);
}
// Deleting a queue ends its timers with it. Without the null test, a null queue would match owner
// 0 and strike out the timers of the default queue.
void UnbookQueue(HANDLE queue) {
  if (!queue) return;
  UnbookWhere(LastingKind::kQueueTimer, [queue](const LastingObject& t) { return t.owner == Word(queue); });
}
BOOL WINAPI OnDeleteTimerQueueEx(HANDLE queue, HANDLE done_event) {
  UnbookQueue(queue);
  return CallNext<OnDeleteTimerQueueEx>(queue, done_event);
}
BOOL WINAPI OnDeleteTimerQueue(HANDLE queue) {
  UnbookQueue(queue);
  return CallNext<OnDeleteTimerQueue>(queue);
}

BOOL WINAPI OnRegisterWaitForSingleObject(HANDLE* wait, HANDLE object, WAITORTIMERCALLBACK callback,
                                          void* context, ULONG timeout, ULONG flags) {
  const BOOL done = CallNext<OnRegisterWaitForSingleObject>(wait, object, callback, context, timeout, flags);
  if (done && wait) {
    LastingObject booked = Made(LastingKind::kRegisteredWait, Word(*wait), "RegisterWaitForSingleObject");
    booked.procedure = reinterpret_cast<const void*>(callback);
    // A wait is due when its timeout ends; with INFINITE it is never due by time.
    booked.due_at = DueAfter(timeout);
    Book(booked);
  }
  return done;
}
BOOL WINAPI OnUnregisterWait(HANDLE wait) {
  Unbook(LastingKind::kRegisteredWait, Word(wait));
  return CallNext<OnUnregisterWait>(wait);
}
BOOL WINAPI OnUnregisterWaitEx(HANDLE wait, HANDLE done_event) {
  Unbook(LastingKind::kRegisteredWait, Word(wait));
  return CallNext<OnUnregisterWaitEx>(wait, done_event);
}

// A new pool timer is idle, so it keeps kNeverDue until OnSetThreadpoolTimer gives it a time. A
// failed call returns null, which Book drops.
PTP_TIMER WINAPI OnCreateThreadpoolTimer(PTP_TIMER_CALLBACK callback, void* context,
                                         PTP_CALLBACK_ENVIRON place) {
  const PTP_TIMER timer = CallNext<OnCreateThreadpoolTimer>(callback, context, place);
  LastingObject booked = Made(LastingKind::kPoolTimer, Word(timer), "CreateThreadpoolTimer");
  booked.procedure = reinterpret_cast<const void*>(callback);
  Book(booked);
  return timer;
}
// A due time is absolute, or relative when negative, in 100 ns; none cancels.
ULONGLONG PoolDue(const FILETIME* due) {
  // Turns the due time into a GetTickCount64 time, like DueAfter, so that all kinds compare on one
  // clock.
  if (!due) return kNeverDue;
  const auto ticks =
      static_cast<LONGLONG>((static_cast<ULONGLONG>(due->dwHighDateTime) << 32) | due->dwLowDateTime);
  // A relative time of -50000000 is 5 seconds, so 5000 ms are added. Parts of a millisecond are
  // cut off.
  if (ticks < 0) return GetTickCount64() + static_cast<ULONGLONG>(-ticks / 10000);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const auto from =
      static_cast<LONGLONG>((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  // An absolute time is measured from the system clock: 20000 units ahead gives 2 ms. One already
  // past, zero included, adds nothing and is due now.
  return GetTickCount64() + static_cast<ULONGLONG>(ticks > from ? (ticks - from) / 10000 : 0);
}
void WINAPI OnSetThreadpoolTimer(PTP_TIMER timer, PFILETIME due, DWORD period, DWORD window) {
  // Recorded before the call, after which the callback may already be running and closing the
  // timer.
  Update(LastingKind::kPoolTimer, Word(timer), [&](LastingObject& t) { t.due_at = PoolDue(due); });
  CallNext<OnSetThreadpoolTimer>(timer, due, period, window);
}
void WINAPI OnCloseThreadpoolTimer(PTP_TIMER timer) {
  Unbook(LastingKind::kPoolTimer, Word(timer));
  CallNext<OnCloseThreadpoolTimer>(timer);
}

const WatchedImport kWatched[] = {
    Watched<OnRegisterClassA>("RegisterClassA"),
    Watched<OnRegisterClassW>("RegisterClassW"),
    Watched<OnRegisterClassExA>("RegisterClassExA"),
    Watched<OnRegisterClassExW>("RegisterClassExW"),
    Watched<OnUnregisterClassA>("UnregisterClassA"),
    Watched<OnUnregisterClassW>("UnregisterClassW"),
    Watched<OnGlobalAddAtomA>("GlobalAddAtomA"),
    Watched<OnGlobalAddAtomW>("GlobalAddAtomW"),
    Watched<OnGlobalDeleteAtom>("GlobalDeleteAtom"),
    Watched<OnSetConsoleCtrlHandler>("SetConsoleCtrlHandler"),
    Watched<OnInitializeCriticalSection>("InitializeCriticalSection"),
    Watched<OnInitializeCriticalSectionAndSpinCount>("InitializeCriticalSectionAndSpinCount"),
    Watched<OnInitializeCriticalSectionEx>("InitializeCriticalSectionEx"),
    Watched<OnDeleteCriticalSection>("DeleteCriticalSection"),
    Watched<OnFlsAlloc>("FlsAlloc"),
    Watched<OnFlsFree>("FlsFree"),
    Watched<OnLoadLibraryA>("LoadLibraryA"),
    Watched<OnLoadLibraryW>("LoadLibraryW"),
    Watched<OnLoadLibraryExA>("LoadLibraryExA"),
    Watched<OnLoadLibraryExW>("LoadLibraryExW"),
    Watched<OnFreeLibrary>("FreeLibrary"),
    Watched<OnFreeLibraryAndExitThread>("FreeLibraryAndExitThread"),
    Watched<OnGetModuleHandleExA>("GetModuleHandleExA"),
    Watched<OnGetModuleHandleExW>("GetModuleHandleExW"),
    Watched<OnCreateTimerQueueTimer>("CreateTimerQueueTimer"),
    Watched<OnChangeTimerQueueTimer>("ChangeTimerQueueTimer"),
    Watched<OnDeleteTimerQueueTimer>("DeleteTimerQueueTimer"),
    Watched<OnDeleteTimerQueueEx>("DeleteTimerQueueEx"),
    Watched<OnDeleteTimerQueue>("DeleteTimerQueue"),
    Watched<OnRegisterWaitForSingleObject>("RegisterWaitForSingleObject"),
    Watched<OnUnregisterWait>("UnregisterWait"),
    Watched<OnUnregisterWaitEx>("UnregisterWaitEx"),
    Watched<OnCreateThreadpoolTimer>("CreateThreadpoolTimer"),
    Watched<OnSetThreadpoolTimer>("SetThreadpoolTimer"),
    Watched<OnCloseThreadpoolTimer>("CloseThreadpoolTimer"),
};

}  // namespace

// The names are string literals, so the pointer stays valid for the whole program. The return
// after the switch is reached only by a value that no case names.
const char* LastingKindName(LastingKind kind) {
  switch (kind) {
    case LastingKind::kWindowClass: return "window class";
    case LastingKind::kGlobalAtom: return "global atom";
    case LastingKind::kConsoleHandler: return "console control handler";
    case LastingKind::kCriticalSection: return "critical section";
    case LastingKind::kFiberSlot: return "fiber-local storage slot";
    case LastingKind::kModule: return "module";
    case LastingKind::kQueueTimer: return "timer-queue timer";
    case LastingKind::kRegisteredWait: return "registered wait";
    case LastingKind::kPoolTimer: return "thread-pool timer";
  }
  return "";
}

// Clears what an earlier ledger left, since the destructor only closes the books. The serial
// counter runs on, which does no harm as only the order counts.
LastingLedger::LastingLedger() : watch_(kWatched) {
  std::lock_guard<std::mutex> guard(g_books.lock);
  g_books.live.clear();
  g_books.open = true;
}

LastingLedger::~LastingLedger() {
  std::lock_guard<std::mutex> guard(g_books.lock);
  g_books.open = false;
}

// False means that an import is not bound yet and nothing was patched, so the caller can try again
// later. What the module makes before a true answer is not booked.
bool LastingLedger::Watch(HMODULE module) {
  return watch_.Watch(module);
}

// Leaves the books as they are, so Live can still tell after the unload what the module did not
// give back.
void LastingLedger::ModuleUnloaded() {
  watch_.ModuleUnloaded();
}

std::vector<LastingObject> LastingLedger::Live() const {
  std::lock_guard<std::mutex> guard(g_books.lock);
  // Serials are unique, so no entry is lost here. The pointers lead into the live map and hold
  // only while the lock does; the caller gets copies.
  std::map<std::uint64_t, const LastingObject*> in_order;
  for (const auto& [key, entry] : g_books.live) in_order.emplace(entry.serial, &entry.object);
  std::vector<LastingObject> live;
  for (const auto& [serial, object] : in_order) live.push_back(*object);
  return live;
}

}  // namespace vex
