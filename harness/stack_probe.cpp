#include "harness/stack_probe.h"

namespace vex {

ProbedCall CallProbed(const void* function, const std::uint32_t* arguments, std::size_t argument_count) {
  const std::uint32_t* first = arguments;
  int count = static_cast<int>(argument_count);
  int removed;
  std::uint32_t result;
  // esi keeps the stack pointer from before the pushes, edi the one at the call;
  // both are preserved by any Windows callee. The arguments are laid so that the
  // call happens on a 16-byte boundary, as a compiler's call site would, with 16
  // bytes to spare above them for a callee that removes too many.
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "movl %[count], %%ecx\n\t"
      "andl $-16, %%esp\n\t"
      "leal (,%%ecx,4), %%eax\n\t"
      "andl $15, %%eax\n\t"
      "addl %%eax, %%esp\n\t"
      "subl $16, %%esp\n\t"
      "1:\n\t"
      "testl %%ecx, %%ecx\n\t"
      "jz 2f\n\t"
      "pushl -4(%[first],%%ecx,4)\n\t"
      "decl %%ecx\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "movl %%esp, %%edi\n\t"
      "call *%[function]\n\t"
      "movl %%esp, %%ecx\n\t"
      "subl %%edi, %%ecx\n\t"
      "movl %%esi, %%esp\n\t"
      // edx is an in-out operand because the callee may clobber it.
      : "=a"(result), "=&c"(removed), [first] "+d"(first)
      : [function] "b"(function), [count] "m"(count)
      : "esi", "edi", "memory", "cc");
  return {removed, result};
}

}  // namespace vex
