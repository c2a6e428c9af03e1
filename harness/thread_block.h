// The calling thread's information block (its TEB, which begins with the NT_TIB:
// the head of its exception handler chain and its stack's bounds).
#pragma once

#include <windows.h>

namespace vex {

// Where fs:[0x18] points. (mingw's NtCurrentTeb reads it in a way GCC 12 takes for
// an access out of bounds.)
inline NT_TIB* CurrentThreadBlock() {
  NT_TIB* block;
  __asm__("movl %%fs:0x18, %0" : "=r"(block));
  return block;
}

}  // namespace vex
