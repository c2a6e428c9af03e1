// Calls a function with 32-bit arguments pushed right to left and measures what it
// did to what its caller keeps: how many argument bytes it removed from the stack (a
// stdcall callee removes them all, a cdecl one none), EBX, ESI, EDI and EBP, the
// direction flag, the x87 control word and stack, and MXCSR. The callee gets known
// values in the four registers; whatever it leaves in them, in the stack pointer or
// in the floating-point state, the probe puts its caller's own back, so a callee that
// breaks the calling convention cannot upset the code that called it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace vex {

// What a Win32 caller keeps across a call, as the callee got it or left it.
struct CpuState {
  std::uint32_t ebx = 0;
  std::uint32_t esi = 0;
  std::uint32_t edi = 0;
  std::uint32_t ebp = 0;
  bool direction = false;  // DF: string instructions run downwards
  std::uint16_t x87_control = 0;
  std::uint16_t x87_status = 0;  // the top of the register stack in bits 11-13
  std::uint16_t x87_tags = 0;    // two bits a register, 11 for an empty one
  std::uint32_t mxcsr = 0;

  int X87Top() const { return (x87_status >> 11) & 7; }
  // The x87 registers that hold a value.
  int X87InUse() const;
};

struct ProbedCall {
  int bytes_removed;
  std::uint32_t result;  // eax on return: the value of a function that has one
  CpuState given;        // at the call
  CpuState left;         // at the return
};

// `misalignment` is the stack pointer at the call instruction modulo 16: 0 as a
// compiler that keeps 16-byte frames calls, 4, 8 or 12 as a Win32 caller that
// promises 4 bytes may.
ProbedCall CallProbed(const void* function, const std::uint32_t* arguments, std::size_t count,
                      unsigned misalignment = 0);

inline ProbedCall CallProbed(const void* function, std::initializer_list<std::uint32_t> arguments,
                             unsigned misalignment = 0) {
  return CallProbed(function, arguments.begin(), arguments.size(), misalignment);
}

inline int ArgumentBytesRemoved(const void* function, std::initializer_list<std::uint32_t> arguments) {
  return CallProbed(function, arguments).bytes_removed;
}

// A probed call that a structured exception unwound never came back through the
// probe, so the floating-point state is what the callee or the exception dispatcher
// left. Made before such a call, this puts the thread's x87 environment, MXCSR and
// the probe's own bookkeeping back after it.
class ProbeRecovery {
 public:
  ProbeRecovery();
  void Recover() const;

 private:
  std::uint32_t x87_environment_[7];
  std::uint32_t mxcsr_;
  void* probe_frame_;
};

// The x87 control word and MXCSR that Windows gives a new thread (53-bit precision,
// every exception masked, no flush-to-zero), set on the calling thread: a program
// built by another compiler's run time may start with other ones.
void UseWindowsFloatingPointDefaults();
inline constexpr std::uint16_t kWindowsX87Control = 0x027F;
inline constexpr std::uint32_t kWindowsMxcsr = 0x1F80;

template <typename T>
std::uint32_t Arg(T* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace vex
