// What a statically linked C++ runtime keeps when its DLL is unloaded, given back.
//
// Copy this file as it is into a C++ plug-in built with mingw-w64's GCC 12 (or with
// clang and GCC 12's libraries), -static and the win32 thread model; it takes no
// part in the plug-in's own work. Without it, every load and unload of the DLL
// leaves behind, in the host's process:
//   - libstdc++'s emergency pool for exceptions: 18.5 KiB of the heap, allocated
//     when the DLL is loaded and freed only by __gnu_cxx::__freeres();
//   - the lock of libgcc's registry of the DLL's unwind tables: a semaphore, made
//     when crtbegin.o registers the tables at load (every DLL that can throw or
//     unwind has them);
//   - the thread-local exception globals, in libgcc's emulated TLS: a TLS slot and
//     its lock, another semaphore, made at the first throw.
// The two locks and the slot are held in static variables of libgcc that no
// function reaches and that nothing frees. So the DLL books every semaphore and TLS
// slot it makes, and gives back those still held once its last code has run.
//
// It also answers crtbegin.o's one question of the system: whether
// libgcc_s_dw2-1.dll, MinGW's shared unwinder, is loaded. Where the host or another
// plug-in has loaded it, crtbegin registers the DLL's tables with that unwinder,
// where the DLL's own (static) unwinder never looks: the DLL's first exception then
// finds no handler and ends the host in std::terminate.
//
// How: the compiler calls an imported function through a pointer named
// __imp__Name@bytes, which an import library defines. A definition of that name in
// the DLL's own code takes its place for every object linked into the DLL, libgcc's
// and libstdc++'s included; the system's function is then called through the
// address GetProcAddress gives.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace __gnu_cxx {
// libstdc++'s own, for tools that look for leaks at exit: frees the emergency pool.
void __freeres() noexcept;
}  // namespace __gnu_cxx

namespace {

// A few values, each added once and removed once, from any thread; 0 is no value.
class Book {
 public:
  void Add(ULONG_PTR value) noexcept {
    for (std::atomic<ULONG_PTR>& entry : entries_) {
      ULONG_PTR free = 0;
      if (entry.compare_exchange_strong(free, value)) return;
    }
    // Full: the runtime makes three; more at once are the plug-in's own to give back.
  }
  void Remove(ULONG_PTR value) noexcept {
    for (std::atomic<ULONG_PTR>& entry : entries_) {
      ULONG_PTR held = value;
      if (entry.compare_exchange_strong(held, 0)) return;
    }
  }
  template <typename GiveBack>
  void Empty(GiveBack give_back) noexcept {
    for (std::atomic<ULONG_PTR>& entry : entries_) {
      if (const ULONG_PTR value = entry.exchange(0)) give_back(value);
    }
  }

 private:
  std::atomic<ULONG_PTR> entries_[16];
};

Book semaphores;  // handles
Book tls_slots;   // slot + 1, so that slot 0 is a value

ULONG_PTR SlotValue(DWORD slot) noexcept {
  return slot + 1;
}

// The system's functions, found when the DLL is loaded (AtLoad, below).
decltype(&CreateSemaphoreW) system_create_semaphore;
decltype(&CloseHandle) system_close_handle;
decltype(&TlsAlloc) system_tls_alloc;
decltype(&TlsFree) system_tls_free;
decltype(&GetModuleHandleA) system_get_module_handle;

HANDLE WINAPI BookedCreateSemaphore(LPSECURITY_ATTRIBUTES security, LONG initial, LONG maximum,
                                    LPCWSTR name) noexcept {
  const HANDLE semaphore = system_create_semaphore(security, initial, maximum, name);
  if (semaphore) semaphores.Add(reinterpret_cast<ULONG_PTR>(semaphore));
  return semaphore;
}

// Forgotten before it is closed: once closed, the value may be another's handle.
BOOL WINAPI BookedCloseHandle(HANDLE handle) noexcept {
  semaphores.Remove(reinterpret_cast<ULONG_PTR>(handle));
  return system_close_handle(handle);
}

DWORD WINAPI BookedTlsAlloc() noexcept {
  const DWORD slot = system_tls_alloc();
  if (slot != TLS_OUT_OF_INDEXES) tls_slots.Add(SlotValue(slot));
  return slot;
}

BOOL WINAPI BookedTlsFree(DWORD slot) noexcept {
  tls_slots.Remove(SlotValue(slot));
  return system_tls_free(slot);
}

// crtbegin.o asks this when the DLL is loaded; any other name is the system's to answer.
HMODULE WINAPI AnsweredGetModuleHandle(LPCSTR name) noexcept {
  if (name && std::strcmp(name, "libgcc_s_dw2-1.dll") == 0) return nullptr;
  return system_get_module_handle(name);
}

// The last code of the DLL: after every static destructor, and after crtbegin.o
// has taken the tables out of the registry, the last use of its lock. It runs at
// process exit too, just after the runtime's own destructors; it waits for nothing.
void GiveBack() noexcept {
  __gnu_cxx::__freeres();
  semaphores.Empty([](ULONG_PTR handle) { system_close_handle(reinterpret_cast<HANDLE>(handle)); });
  tls_slots.Empty([](ULONG_PTR value) { system_tls_free(value - 1); });
}

template <typename Function>
void Find(HMODULE kernel32, const char* name, Function& function) noexcept {
  function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel32, name)));
}

// A C initializer (.CRT$XIU, below) runs before any C++ constructor, crtbegin.o's
// registration of the tables included, and the runtime's atexit table runs its
// functions in the reverse order of their registration: GiveBack runs last.
void AtLoad() noexcept {
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  Find(kernel32, "CreateSemaphoreW", system_create_semaphore);
  Find(kernel32, "CloseHandle", system_close_handle);
  Find(kernel32, "TlsAlloc", system_tls_alloc);
  Find(kernel32, "TlsFree", system_tls_free);
  Find(kernel32, "GetModuleHandleA", system_get_module_handle);
  std::atexit(GiveBack);
}

}  // namespace

// The names are those of the 32-bit import libraries: a leading underscore, and the
// stdcall argument bytes.
extern "C" {
decltype(&CreateSemaphoreW) booked_create_semaphore __asm__("__imp__CreateSemaphoreW@16") =
    BookedCreateSemaphore;
decltype(&CloseHandle) booked_close_handle __asm__("__imp__CloseHandle@4") = BookedCloseHandle;
decltype(&TlsAlloc) booked_tls_alloc __asm__("__imp__TlsAlloc@0") = BookedTlsAlloc;
decltype(&TlsFree) booked_tls_free __asm__("__imp__TlsFree@4") = BookedTlsFree;
decltype(&GetModuleHandleA) answered_get_module_handle __asm__("__imp__GetModuleHandleA@4") =
    AnsweredGetModuleHandle;
__attribute__((section(".CRT$XIU"), used)) void (*const book_at_load)() = AtLoad;
}
