/*
 * Counts a module's allocations and frees by pointing entries of its import table at wrappers,
 * each of which raises one of two global tallies and forwards to the real function. HeapCounter
 * goes through the hook table, keeps the resulting patches and then zeroes the tallies, which its
 * accessors read. Because all counters would share those tallies, a second one would reset the
 * first. UnwatchedAllocators works from the same table: it reports imported names that look like
 * allocators but are neither hooked nor on a list of exceptions.
 */
#include "heap_counter.h"

#include <objbase.h>
#include <winternl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "harness/pe_image.h"

// winternl.h declares only two of the three.
extern "C" NTSYSAPI PVOID NTAPI RtlReAllocateHeap(PVOID heap, ULONG flags, PVOID block, SIZE_T size);

namespace vexbench {
namespace {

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
  // Counted before the call, so a request that fails counts too. The call below goes through this
  // program's own imports, not the watched module's, and so does not come back here.
  ++g_allocations;
  return std::malloc(size);
}

void* __cdecl CountedCalloc(std::size_t count, std::size_t size) {
  ++g_allocations;
  return std::calloc(count, size);
}

void* __cdecl CountedRealloc(void* block, std::size_t size) {
  // The tally of frees stays as it is even when the block moves: malloc, realloc and free of one
  // block give two allocations and one free, so the difference is not the number of live blocks.
  ++g_allocations;
  return std::realloc(block, size);
}

char* __cdecl CountedStrdup(const char* text) {
  // The C runtime allocates the copy inside itself, past the module's import table, so
  // CountedMalloc would not see it.
  ++g_allocations;
  return _strdup(text);
}

wchar_t* __cdecl CountedWcsdup(const wchar_t* text) {
  ++g_allocations;
  return _wcsdup(text);
}

void __cdecl CountedFree(void* block) {
  CountFree(block);
  std::free(block);
}

// The Windows heap's. A module imports HeapAlloc by that name from kernel32 even where
// the loader resolves it to ntdll's RtlAllocateHeap, which a module may import too.

LPVOID WINAPI CountedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  ++g_allocations;
  return HeapAlloc(heap, flags, size);
}

LPVOID WINAPI CountedHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size) {
  ++g_allocations;
  return HeapReAlloc(heap, flags, block, size);
}

BOOL WINAPI CountedHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
  CountFree(block);
  return HeapFree(heap, flags, block);
}

// A heap of its own commits memory as a block does, and gives all of it back at once.
HANDLE WINAPI CountedHeapCreate(DWORD options, SIZE_T initial_size, SIZE_T maximum_size) {
  ++g_allocations;
  return HeapCreate(options, initial_size, maximum_size);
}

BOOL WINAPI CountedHeapDestroy(HANDLE heap) {
  // One free however many blocks the heap still holds: HeapCreate, three HeapAlloc calls and
  // HeapDestroy give four allocations and one free.
  CountFree(heap);
  return HeapDestroy(heap);
}

PVOID NTAPI CountedRtlAllocateHeap(PVOID heap, ULONG flags, SIZE_T size) {
  ++g_allocations;
  return RtlAllocateHeap(heap, flags, size);
}

PVOID NTAPI CountedRtlReAllocateHeap(PVOID heap, ULONG flags, PVOID block, SIZE_T size) {
  ++g_allocations;
  return RtlReAllocateHeap(heap, flags, block, size);
}

BOOLEAN NTAPI CountedRtlFreeHeap(PVOID heap, ULONG flags, PVOID block) {
  CountFree(block);
  return RtlFreeHeap(heap, flags, block);
}

// Local* and Global* are the 16-bit API kept on the process heap.

HLOCAL WINAPI CountedLocalAlloc(UINT flags, SIZE_T size) {
  ++g_allocations;
  return LocalAlloc(flags, size);
}

HLOCAL WINAPI CountedLocalReAlloc(HLOCAL block, SIZE_T size, UINT flags) {
  // A call with LMEM_MODIFY changes only the block's attributes, yet counts like the others.
  ++g_allocations;
  return LocalReAlloc(block, size, flags);
}

HLOCAL WINAPI CountedLocalFree(HLOCAL block) {
  // Windows itself hands out blocks to be released this way, FormatMessage for one, so frees can
  // rise without a counted allocation.
  CountFree(block);
  return LocalFree(block);
}

HGLOBAL WINAPI CountedGlobalAlloc(UINT flags, SIZE_T size) {
  ++g_allocations;
  return GlobalAlloc(flags, size);
}

HGLOBAL WINAPI CountedGlobalReAlloc(HGLOBAL block, SIZE_T size, UINT flags) {
  ++g_allocations;
  return GlobalReAlloc(block, size, flags);
}

HGLOBAL WINAPI CountedGlobalFree(HGLOBAL block) {
  CountFree(block);
  return GlobalFree(block);
}

// Pages straight from the system: a reservation and each commit count, as does each
// release or decommit.
LPVOID WINAPI CountedVirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protection) {
  // Reserving and committing in one call counts once, in two calls twice.
  ++g_allocations;
  return VirtualAlloc(address, size, type, protection);
}

BOOL WINAPI CountedVirtualFree(LPVOID address, SIZE_T size, DWORD type) {
  CountFree(address);
  return VirtualFree(address, size, type);
}

// COM's task allocator.

LPVOID WINAPI CountedCoTaskMemAlloc(SIZE_T size) {
  ++g_allocations;
  return CoTaskMemAlloc(size);
}

LPVOID WINAPI CountedCoTaskMemRealloc(LPVOID block, SIZE_T size) {
  ++g_allocations;
  return CoTaskMemRealloc(block, size);
}

void WINAPI CountedCoTaskMemFree(LPVOID block) {
  CountFree(block);
  CoTaskMemFree(block);
}

// The cast drops the wrapper's type, so the compiler cannot check it against the named function.
// Parameters and calling convention must match exactly, or the module's calls would upset the
// stack.
template <typename Function>
vex::ImportHook Hook(const char* name, Function* replacement) {
  return {name, reinterpret_cast<const void*>(replacement)};
}

// A new wrapper takes effect only with a row here, which also stops UnwatchedAllocators from
// reporting its name. Names are matched exactly, case and leading underscore included.
const vex::ImportHook kHooks[] = {
    Hook("malloc", CountedMalloc),
    Hook("calloc", CountedCalloc),
    Hook("realloc", CountedRealloc),
    Hook("_strdup", CountedStrdup),
    Hook("_wcsdup", CountedWcsdup),
    Hook("free", CountedFree),
    Hook("HeapAlloc", CountedHeapAlloc),
    Hook("HeapReAlloc", CountedHeapReAlloc),
    Hook("HeapFree", CountedHeapFree),
    Hook("HeapCreate", CountedHeapCreate),
    Hook("HeapDestroy", CountedHeapDestroy),
    Hook("RtlAllocateHeap", CountedRtlAllocateHeap),
    Hook("RtlReAllocateHeap", CountedRtlReAllocateHeap),
    Hook("RtlFreeHeap", CountedRtlFreeHeap),
    Hook("LocalAlloc", CountedLocalAlloc),
    Hook("LocalReAlloc", CountedLocalReAlloc),
    Hook("LocalFree", CountedLocalFree),
    Hook("GlobalAlloc", CountedGlobalAlloc),
    Hook("GlobalReAlloc", CountedGlobalReAlloc),
    Hook("GlobalFree", CountedGlobalFree),
    Hook("VirtualAlloc", CountedVirtualAlloc),
    Hook("VirtualFree", CountedVirtualFree),
    Hook("CoTaskMemAlloc", CountedCoTaskMemAlloc),
    Hook("CoTaskMemRealloc", CountedCoTaskMemRealloc),
    Hook("CoTaskMemFree", CountedCoTaskMemFree),
};

bool IsWatched(const std::string& function) {
  return std::any_of(std::begin(kHooks), std::end(kHooks),
                     [&](const vex::ImportHook& hook) { return function == hook.function; });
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

HeapCounter::HeapCounter(HMODULE module) {
  for (const vex::ImportHook& hook : kHooks) {
    for (auto& patch : vex::PatchImported(module, {hook})) patches_.push_back(std::move(patch));
  }
  // Last, so that counting starts from zero with every patch in place.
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
