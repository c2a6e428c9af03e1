/*
 * Keeps one set of books for the process on what a watched module did through its imports. The
 * hooks that keep state call the real function first and write an entry only if it succeeded, so a
 * refused call leaves no trace; the exception hook instead judges the handlers before passing the
 * call on. Watch names the module, the hooks fill the books on whatever thread calls, and the
 * static queries read them back, two of them undoing what the module left behind. One mutex guards
 * every access, and it is not recursive, so no helper that takes it may be called with it held.
 */
#include "harness/process_calls.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "harness/readable_memory.h"
#include "win/exception_chain.h"

namespace vex {
namespace {

// A slot may run on any thread the host chose, and a module's own threads call too.
struct Books {
  std::mutex lock;
  DWORD clipboard_opener = 0;  // the thread that has the module's clipboard open
  std::optional<DWORD> default_directories;
  std::vector<AddedDllDirectory> added;
  HMODULE module = nullptr;
  std::vector<PVOID> vectored_handlers;                                // the module's own, still added
  std::vector<std::pair<DWORD, UnguardedThreadName>> unguarded_names;  // by the raising thread
};

// The hooks are plain functions with no object to reach, so the state is a function-local static,
// built on first use.
Books& books() {
  static Books b;
  return b;
}

BOOL WINAPI OnOpenClipboard(HWND owner) {
  const BOOL opened = CallNext<OnOpenClipboard>(owner);
  if (opened) {
    std::lock_guard<std::mutex> guard(books().lock);
    books().clipboard_opener = GetCurrentThreadId();
  }
  return opened;
}

// The clipboard is open or closed, not counted: a second OpenClipboard on the thread
// that has it open opens nothing more, and one CloseClipboard closes it.
BOOL WINAPI OnCloseClipboard() {
  const BOOL closed = CallNext<OnCloseClipboard>();
  if (closed) {
    std::lock_guard<std::mutex> guard(books().lock);
    books().clipboard_opener = 0;
  }
  return closed;
}

BOOL WINAPI OnSetDefaultDllDirectories(DWORD flags) {
  const BOOL set = CallNext<OnSetDefaultDllDirectories>(flags);
  if (set) {
    std::lock_guard<std::mutex> guard(books().lock);
    books().default_directories = flags;
  }
  return set;
}

DLL_DIRECTORY_COOKIE WINAPI OnAddDllDirectory(PCWSTR path) {
  const DLL_DIRECTORY_COOKIE cookie = CallNext<OnAddDllDirectory>(path);
  if (cookie) {
    std::lock_guard<std::mutex> guard(books().lock);
    // The entry holds its own copy of the path, so the module may free its buffer after the call.
    // Adding one directory twice gives two entries, told apart by cookie.
    books().added.push_back({cookie, path});
  }
  return cookie;
}

// Takes the lock itself, so callers must not hold it. A cookie that is not in the books changes
// nothing.
void Forget(DLL_DIRECTORY_COOKIE cookie) {
  std::lock_guard<std::mutex> guard(books().lock);
  std::vector<AddedDllDirectory>& added = books().added;
  added.erase(
      std::remove_if(added.begin(), added.end(),
                     [cookie](const AddedDllDirectory& directory) { return directory.cookie == cookie; }),
      added.end());
}

BOOL WINAPI OnRemoveDllDirectory(DLL_DIRECTORY_COOKIE cookie) {
  const BOOL removed = CallNext<OnRemoveDllDirectory>(cookie);
  if (removed) Forget(cookie);
  return removed;
}

PVOID WINAPI OnAddVectoredExceptionHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler) {
  const PVOID added = CallNext<OnAddVectoredExceptionHandler>(first, handler);
  if (added) {
    std::lock_guard<std::mutex> guard(books().lock);
    books().vectored_handlers.push_back(added);
  }
  return added;
}

ULONG WINAPI OnRemoveVectoredExceptionHandler(PVOID handler) {
  const ULONG removed = CallNext<OnRemoveVectoredExceptionHandler>(handler);
  if (removed) {
    std::lock_guard<std::mutex> guard(books().lock);
    std::vector<PVOID>& handlers = books().vectored_handlers;
    handlers.erase(std::remove(handlers.begin(), handlers.end(), handler), handlers.end());
  }
  return removed;
}

// The module a piece of code lies in, by its name: "msvcrt.dll".
std::string ModuleNameOf(const void* code, HMODULE& module) {
  module = nullptr;
  char path[MAX_PATH] = "";
  // The lookup leaves the module's reference count alone, so nothing has to be released
  // afterwards. An address in no module, such as generated code, gives an empty name.
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(code), &module) ||
      !GetModuleFileNameA(module, path, MAX_PATH))
    return "";
  const char* slash = std::strrchr(path, '\\');
  std::string name = slash ? slash + 1 : path;
  // Lower case lets the caller compare prefixes whatever case the file name has: "MSVCR120.dll"
  // becomes "msvcr120.dll".
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// What a compiler's __try registers: a handler of the module's own image (static run
// time), or of a C runtime DLL that the module's run time is.
bool IsGuardOf(HMODULE module, const EXCEPTION_REGISTRATION_RECORD* record) {
  HMODULE owner;
  const std::string name = ModuleNameOf(reinterpret_cast<const void*>(record->Handler), owner);
  if (owner == module) return true;
  // Prefixes cover the numbered run times: "msvcr" matches msvcr120.dll and msvcrt.dll alike,
  // "vcruntime" matches vcruntime140.dll.
  for (const char* runtime : {"msvcr", "vcruntime", "ucrtbase"}) {
    if (name.rfind(runtime, 0) == 0) return true;
  }
  return false;
}

// Walks the calling thread's own chain, so it has to run on the raising thread, while the module's
// frames are still on the stack. The chain ends at a record address of all one bits, not at null.
// A record that cannot be read ends the search with no guard found.
bool HasGuardOf(HMODULE module) {
  const auto* const end = reinterpret_cast<const EXCEPTION_REGISTRATION_RECORD*>(~std::uintptr_t{0});
  for (const EXCEPTION_REGISTRATION_RECORD* record = ExceptionChainHead(); record && record != end;
       record = record->Next) {
    if (!CanRead(record, sizeof *record)) return false;
    if (IsGuardOf(module, record)) return true;
  }
  return false;
}

bool IsThreadNameInfo(DWORD count, const ULONG_PTR* arguments) {
  constexpr ULONG_PTR kThreadNameInfo = 0x1000;
  // The order matters: the count and the readability of all three values are settled before the
  // first is looked at. The fourth value, the flags, is not needed, so three are enough.
  return count >= 3 && arguments && CanRead(arguments, 3 * sizeof *arguments) &&
         arguments[0] == kThreadNameInfo;
}

// Call only after IsThreadNameInfo has accepted the arguments, as they are read here unchecked.
// The name is read before the lock is taken, and the thread ID is kept as given, so -1 stays
// 0xFFFFFFFF.
void NoteUnguardedName(const ULONG_PTR* arguments) {
  constexpr std::size_t kLongestName = 64;
  const std::optional<std::string> name =
      ReadableTerminated<char>(reinterpret_cast<const void*>(arguments[1]), kLongestName);
  std::lock_guard<std::mutex> guard(books().lock);
  books().unguarded_names.push_back(
      {GetCurrentThreadId(), {name.value_or("<unreadable>"), static_cast<DWORD>(arguments[2])}});
}

// Judged as it is raised: what the system does with it next depends on handlers the
// host may not have.
void WINAPI OnRaiseException(DWORD code, DWORD flags, DWORD count, const ULONG_PTR* arguments) {
  if (code == kThreadNamingCode && IsThreadNameInfo(count, arguments)) {
    bool guarded;
    HMODULE module;
    {
      std::lock_guard<std::mutex> guard(books().lock);
      // Copied out in a block of its own, because NoteUnguardedName takes the same lock. One
      // vectored handler still added counts as a guard, whatever it does.
      guarded = !books().vectored_handlers.empty();
      module = books().module;
    }
    if (!guarded && !HasGuardOf(module)) NoteUnguardedName(arguments);
  }
  // May not return, since a handler can unwind past this frame; no lock is held and no work is
  // left by then.
  CallNext<OnRaiseException>(code, flags, count, arguments);
}

const WatchedImport kProcessCalls[] = {
    Watched<OnOpenClipboard>("OpenClipboard"),
    Watched<OnCloseClipboard>("CloseClipboard"),
    Watched<OnSetDefaultDllDirectories>("SetDefaultDllDirectories"),
    Watched<OnAddDllDirectory>("AddDllDirectory"),
    Watched<OnRemoveDllDirectory>("RemoveDllDirectory"),
    Watched<OnAddVectoredExceptionHandler>("AddVectoredExceptionHandler"),
    Watched<OnRemoveVectoredExceptionHandler>("RemoveVectoredExceptionHandler"),
    Watched<OnRaiseException>("RaiseException"),
};

struct FlagName {
  DWORD flag;
  const char* name;
};

const FlagName kSearchFlags[] = {
    {LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR, "LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR"},
    {LOAD_LIBRARY_SEARCH_APPLICATION_DIR, "LOAD_LIBRARY_SEARCH_APPLICATION_DIR"},
    {LOAD_LIBRARY_SEARCH_USER_DIRS, "LOAD_LIBRARY_SEARCH_USER_DIRS"},
    {LOAD_LIBRARY_SEARCH_SYSTEM32, "LOAD_LIBRARY_SEARCH_SYSTEM32"},
    {LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, "LOAD_LIBRARY_SEARCH_DEFAULT_DIRS"},
};

}  // namespace

ProcessCallWatch::ProcessCallWatch() : watch_(kProcessCalls) {}

bool ProcessCallWatch::Watch(HMODULE module) {
  {
    std::lock_guard<std::mutex> guard(books().lock);
    // Set before the imports are watched, so that a hook running at once already compares handlers
    // with the right module.
    books().module = module;
  }
  return watch_.Watch(module);
}

std::vector<UnguardedThreadName> ProcessCallWatch::TakeUnguardedThreadNames() {
  std::lock_guard<std::mutex> guard(books().lock);
  std::vector<UnguardedThreadName> taken;
  auto& names = books().unguarded_names;
  const DWORD thread = GetCurrentThreadId();
  // Entries of other threads stay for those threads to take. With names raised by threads 7, 9 and
  // 7, a call on thread 7 returns two in order and leaves one.
  for (const auto& [raiser, name] : names) {
    if (raiser == thread) taken.push_back(name);
  }
  names.erase(std::remove_if(names.begin(), names.end(),
                             [thread](const auto& named) { return named.first == thread; }),
              names.end());
  return taken;
}

bool ProcessCallWatch::ClipboardLeftOpen() {
  std::lock_guard<std::mutex> guard(books().lock);
  // 0 is no thread's ID, so closed books never match the caller.
  return books().clipboard_opener == GetCurrentThreadId();
}

void ProcessCallWatch::CloseClipboardLeftOpen() {
  std::lock_guard<std::mutex> guard(books().lock);
  if (books().clipboard_opener != GetCurrentThreadId()) return;
  // This call does not go through the module's imports, so OnCloseClipboard does not run: the held
  // lock is not taken again, and the opener must be cleared by hand.
  CloseClipboard();
  books().clipboard_opener = 0;
}

std::optional<DWORD> ProcessCallWatch::DefaultDllDirectories() {
  std::lock_guard<std::mutex> guard(books().lock);
  return books().default_directories;
}

std::vector<AddedDllDirectory> ProcessCallWatch::AddedDllDirectories() {
  std::lock_guard<std::mutex> guard(books().lock);
  return books().added;
}

bool ProcessCallWatch::RemoveAddedDllDirectory(DLL_DIRECTORY_COOKIE cookie) {
  // Bypasses the module's watched import too, hence the explicit Forget. If the removal fails, the
  // entry stays in the books.
  if (!RemoveDllDirectory(cookie)) return false;
  Forget(cookie);
  return true;
}

std::string DllSearchFlagsText(DWORD flags) {
  std::string names;
  for (const FlagName& named : kSearchFlags) {
    // Bits without a name show only in the number: 0x1000 gives "LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
    // (0x00001000)", 0 gives just "(0x00000000)".
    if (flags & named.flag) names += (names.empty() ? "" : " | ") + std::string(named.name);
  }
  char number[16];
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(flags));
  return (names.empty() ? "" : names + " ") + "(" + number + ")";
}

}  // namespace vex
