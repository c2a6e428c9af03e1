// The bytes the process's heaps hand out, block by block. The commit charge grows
// in steps of whole pages and only when no freed block fits, so a module that
// allocates less than the heaps keep spare shows in it as nothing.
#pragma once

#include <cstddef>

namespace vexbench {

// The busy blocks of every heap of the process (GetProcessHeaps), each with the
// heap's own header of it, walked with HeapWalk. Allocates nothing itself.
std::size_t HeapBytesInUse();

}  // namespace vexbench
