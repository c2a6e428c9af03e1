// The calls that led to a fault, read off the faulting thread's stack: every word
// that points just after a call instruction in a loaded image is taken for a return
// address (frame pointers cannot be trusted, since the C runtime, the system's DLLs
// and an optimised plug-in keep none), and the call before it says, where it went
// through a module's import table, which function it called.
#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace vex {

// The return addresses on the stack from `stack_pointer` up to the top of its
// stack, nearest first, at most `most`.
std::vector<const void*> ReturnAddressesAbove(const void* stack_pointer, std::size_t most = 16);

// The function that `module` called through its import table with the call
// instruction before `return_address` (directly, or through the jump stub a linker
// makes for a function not declared as imported): its name, "SysReAllocString", and
// what its entry holds now. Nothing for a call of the module's own code, through a
// register or a variable.
struct ImportCall {
  const char* name;    // null for an import by ordinal
  const void* target;  // the function, or a stand-in put in the entry
};
std::optional<ImportCall> ImportCalledBefore(HMODULE module, const void* return_address);

}  // namespace vex
