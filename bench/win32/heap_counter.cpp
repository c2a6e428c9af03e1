#include "heap_counter.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string_view>

#include "harness/import_watch.h"
#include "harness/pe_image.h"

namespace vexbench {
namespace {

using vex::CallNext;

// Global because a wrapper must keep the signature of the function it replaces, which leaves no
// room for a pointer to the counter.
std::size_t g_allocations = 0;
std::size_t g_frees = 0;

template <typename T>
void CountFree(T* block) {
  // Only the pointer's value is tested: free(nullptr) followed by free(p) adds one.
  if (block) ++g_frees;
}

// The C runtime's.

void* __cdecl CountedMalloc(std::size_t size) {
  ++g_allocations;
  return CallNext<CountedMalloc>(size);
}

void* __cdecl CountedCalloc(std::size_t count, std::size_t size) {
  ++g_allocations;
  return CallNext<CountedCalloc>(count, size);
}

void* __cdecl CountedRealloc(void* block, std::size_t size) {
  ++g_allocations;
  return CallNext<CountedRealloc>(block, size);
}

char* __cdecl CountedStrdup(const char* text) {
  ++g_allocations;
  return CallNext<CountedStrdup>(text);
}

wchar_t* __cdecl CountedWcsdup(const wchar_t* text) {
  ++g_allocations;
  return CallNext<CountedWcsdup>(text);
}

void __cdecl CountedFree(void* block) {
  CountFree(block);
  CallNext<CountedFree>(block);
}

// The Windows heap's. A module imports HeapAlloc by that name from kernel32 even where
// the loader resolves it to ntdll's RtlAllocateHeap, which a module may import too.

LPVOID WINAPI CountedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  ++g_allocations;
  return CallNext<CountedHeapAlloc>(heap, flags, size);
}

LPVOID WINAPI CountedHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size) {
  ++g_allocations;
  return CallNext<CountedHeapReAlloc>(heap, flags, block, size);
}

BOOL WINAPI CountedHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
  CountFree(block);
  return CallNext<CountedHeapFree>(heap, flags, block);
}

// A heap of its own commits memory as a block does, and gives all of it back at once.
HANDLE WINAPI CountedHeapCreate(DWORD options, SIZE_T initial_size, SIZE_T maximum_size) {
  ++g_allocations;
  return CallNext<CountedHeapCreate>(options, initial_size, maximum_size);
}

BOOL WINAPI CountedHeapDestroy(HANDLE heap) {
  CountFree(heap);
  return CallNext<CountedHeapDestroy>(heap);
}

PVOID NTAPI CountedRtlAllocateHeap(PVOID heap, ULONG flags, SIZE_T size) {
  ++g_allocations;
  return CallNext<CountedRtlAllocateHeap>(heap, flags, size);
}

PVOID NTAPI CountedRtlReAllocateHeap(PVOID heap, ULONG flags, PVOID block, SIZE_T size) {
  ++g_allocations;
  return CallNext<CountedRtlReAllocateHeap>(heap, flags, block, size);
}

BOOLEAN NTAPI CountedRtlFreeHeap(PVOID heap, ULONG flags, PVOID block) {
  CountFree(block);
  return CallNext<CountedRtlFreeHeap>(heap, flags, block);
}

// Local* and Global* are the 16-bit API kept on the process heap.

HLOCAL WINAPI CountedLocalAlloc(UINT flags, SIZE_T size) {
  ++g_allocations;
  return CallNext<CountedLocalAlloc>(flags, size);
}

HLOCAL WINAPI CountedLocalReAlloc(HLOCAL block, SIZE_T size, UINT flags) {
  ++g_allocations;
  return CallNext<CountedLocalReAlloc>(block, size, flags);
}

HLOCAL WINAPI CountedLocalFree(HLOCAL block) {
  CountFree(block);
  return CallNext<CountedLocalFree>(block);
}

HGLOBAL WINAPI CountedGlobalAlloc(UINT flags, SIZE_T size) {
  ++g_allocations;
  return CallNext<CountedGlobalAlloc>(flags, size);
}

HGLOBAL WINAPI CountedGlobalReAlloc(HGLOBAL block, SIZE_T size, UINT flags) {
  ++g_allocations;
  return CallNext<CountedGlobalReAlloc>(block, size, flags);
}

HGLOBAL WINAPI CountedGlobalFree(HGLOBAL block) {
  CountFree(block);
  return CallNext<CountedGlobalFree>(block);
}

// Pages straight from the system: a reservation and each commit count, as does each
// release or decommit.
LPVOID WINAPI CountedVirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protection) {
  ++g_allocations;
  return CallNext<CountedVirtualAlloc>(address, size, type, protection);
}

BOOL WINAPI CountedVirtualFree(LPVOID address, SIZE_T size, DWORD type) {
  CountFree(address);
  return CallNext<CountedVirtualFree>(address, size, type);
}

// COM's task allocator.

LPVOID WINAPI CountedCoTaskMemAlloc(SIZE_T size) {
  ++g_allocations;
  return CallNext<CountedCoTaskMemAlloc>(size);
}

LPVOID WINAPI CountedCoTaskMemRealloc(LPVOID block, SIZE_T size) {
  ++g_allocations;
  return CallNext<CountedCoTaskMemRealloc>(block, size);
}

void WINAPI CountedCoTaskMemFree(LPVOID block) {
  CountFree(block);
  CallNext<CountedCoTaskMemFree>(block);
}

// By name, by ordinal and through GetProcAddress, from whichever DLL the module takes
// them.
const vex::WatchedImport kWatched[] = {
    vex::Watched<CountedMalloc>("malloc"),
    vex::Watched<CountedCalloc>("calloc"),
    vex::Watched<CountedRealloc>("realloc"),
    vex::Watched<CountedStrdup>("_strdup"),
    vex::Watched<CountedWcsdup>("_wcsdup"),
    vex::Watched<CountedFree>("free"),
    vex::Watched<CountedHeapAlloc>("HeapAlloc"),
    vex::Watched<CountedHeapReAlloc>("HeapReAlloc"),
    vex::Watched<CountedHeapFree>("HeapFree"),
    vex::Watched<CountedHeapCreate>("HeapCreate"),
    vex::Watched<CountedHeapDestroy>("HeapDestroy"),
    vex::Watched<CountedRtlAllocateHeap>("RtlAllocateHeap"),
    vex::Watched<CountedRtlReAllocateHeap>("RtlReAllocateHeap"),
    vex::Watched<CountedRtlFreeHeap>("RtlFreeHeap"),
    vex::Watched<CountedLocalAlloc>("LocalAlloc"),
    vex::Watched<CountedLocalReAlloc>("LocalReAlloc"),
    vex::Watched<CountedLocalFree>("LocalFree"),
    vex::Watched<CountedGlobalAlloc>("GlobalAlloc"),
    vex::Watched<CountedGlobalReAlloc>("GlobalReAlloc"),
    vex::Watched<CountedGlobalFree>("GlobalFree"),
    vex::Watched<CountedVirtualAlloc>("VirtualAlloc"),
    vex::Watched<CountedVirtualFree>("VirtualFree"),
    vex::Watched<CountedCoTaskMemAlloc>("CoTaskMemAlloc"),
    vex::Watched<CountedCoTaskMemRealloc>("CoTaskMemRealloc"),
    vex::Watched<CountedCoTaskMemFree>("CoTaskMemFree"),
};

bool IsWatched(const std::string& function) {
  return std::any_of(std::begin(kWatched), std::end(kWatched),
                     [&](const vex::WatchedImport& row) { return function == row.name; });
}

std::string Lowercase(std::string text) {
  // std::tolower is undefined for negative values other than EOF, hence the unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool EndsWith(const std::string& text, std::string_view end) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool LooksLikeAllocator(const std::string& function) {
  const std::string name = Lowercase(function);
  return name.find("alloc") != std::string::npos || EndsWith(name, "dup");
}

// What the automation-string ledger counts, and allocators of something else than
// memory for data.
bool CountedElsewhereOrNotMemory(const std::string& function) {
  // Whole names, so that an unfamiliar allocator is reported rather than passed over.
  static const char* const kNames[] = {"SysAllocString",   "SysAllocStringLen",   "SysAllocStringByteLen",
                                       "SysReAllocString", "SysReAllocStringLen", "TlsAlloc",
                                       "FlsAlloc",         "AllocConsole"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](const char* name) { return function == name; });
}

}  // namespace

HeapCounter::HeapCounter(HMODULE module) : watch_(kWatched) {
  watch_.Watch(module);
  g_allocations = g_frees = 0;
}

// Destroys the patches but leaves the tallies, which keep their values until the next counter is
// made.
HeapCounter::~HeapCounter() = default;

// A running total since construction; the cost of one step is the difference between two readings.
std::size_t HeapCounter::allocations() const {
  return g_allocations;
}
std::size_t HeapCounter::frees() const {
  return g_frees;
}

std::vector<std::string> UnwatchedAllocators(HMODULE module) {
  std::vector<std::string> unwatched;
  for (const vex::ImportedModule& imported : vex::PeImage(module).Imports()) {
    for (const vex::ImportedFunction& function : imported.functions) {
      // An import by ordinal has no name to judge, and a std::string cannot be made from null.
      if (!function.name) continue;
      const std::string name = function.name;
      // HeapAlloc drops out at the second test and TlsAlloc at the third, while _aligned_malloc
      // passes all three and is listed, once for each time it is imported.
      if (LooksLikeAllocator(name) && !IsWatched(name) && !CountedElsewhereOrNotMemory(name))
        unwatched.push_back(name);
    }
  }
  return unwatched;
}

}  // namespace vexbench
