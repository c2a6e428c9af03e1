// What the process holds, for showing that a plug-in gives back what it takes.
//
// Under Wine 8, GetProcessHandleCount reports 0 handles and GetProcessMemoryInfo a
// PrivateUsage of 0, whatever the process holds; these count for themselves.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vex {

// The process's open handles: every handle value whose flags can be read.
std::vector<HANDLE> OpenHandles();
std::size_t OpenHandleCount();
// What kind of object a handle stands for, as the system names it ("Event",
// "File", "Key"); empty when it cannot tell.
std::string HandleTypeName(HANDLE handle);

// The committed private memory of the process (heaps, stacks, VirtualAlloc), summed
// over its address space.
std::size_t CommittedPrivateBytes();

// The TLS slots still free, counted up to `limit` by taking them and giving them
// back: Windows tells nobody how many are left.
std::size_t FreeTlsSlots(std::size_t limit = 4096);

// The threads of this process.
std::size_t ThreadCount();
std::vector<DWORD> ThreadIds();

// The committed private memory that is not the process's threads' own (their
// stacks and what the system keeps for each): a thread left running is a finding
// of its own, and no leak of the heap's.
std::size_t CommittedBytesBesideThreads();
// The same for the private address space reserved, committed or not: a reservation
// that is never committed costs no memory, but the 2 GiB of a 32-bit process run out.
std::size_t ReservedBytesBesideThreads();

// The fiber-local storage slots still free, counted as FreeTlsSlots counts; 0 where
// the system has none (before Windows Vista).
std::size_t FreeFlsSlots(std::size_t limit = 4096);

}  // namespace vex
