// What the process holds, for tests that show the module gives back what it takes.
//
// Under Wine 8, GetProcessHandleCount reports 0 handles and GetProcessMemoryInfo a
// PrivateUsage of 0, whatever the process holds; these count for themselves.
#pragma once

#include <cstddef>

namespace vextest {

// The process's open handles: every handle value whose flags can be read.
std::size_t OpenHandleCount();

// The committed private memory of the process (heaps, stacks, VirtualAlloc), summed
// over its address space.
std::size_t CommittedPrivateBytes();

}  // namespace vextest
