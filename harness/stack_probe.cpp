#include "harness/stack_probe.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "harness/thread_block.h"

namespace vex {
namespace {

// FNSTENV's 28 bytes in 32-bit protected mode.
struct X87Environment {
  std::uint16_t control;
  std::uint16_t unused_control;
  std::uint16_t status;
  std::uint16_t unused_status;
  std::uint16_t tags;
  std::uint16_t unused_tags;
  std::uint32_t pointers[4];  // the last instruction's and operand's addresses
};
static_assert(sizeof(X87Environment) == 28);

// One probed call, as the assembly below reads and writes it. After the call no
// register can be trusted, the stack pointer included, so the probe finds this
// record again through a TLS slot of its own, read straight from the thread's TEB
// (fs:[offset]): no register, no stack and no API that would change the last error.
struct ProbeFrame {
  const void* function;
  const std::uint32_t* arguments;
  std::uint32_t count;
  std::uint32_t misalignment;
  std::uint32_t seeds[4];  // ebx, esi, edi, ebp as the callee gets them
  std::uint32_t own_esp;   // the probe's own, put back at the end
  std::uint32_t own[4];
  std::uint32_t esp_at_call;
  std::uint32_t eax;
  std::uint32_t left[4];  // ebx, esi, edi, ebp as the callee left them
  std::uint32_t esp_after;
  std::uint32_t eflags;
  std::uint32_t mxcsr_given;
  std::uint32_t mxcsr_left;
  X87Environment x87_given;
  X87Environment x87_left;
  void* outer;                      // the frame of a probe further out on this thread
  std::uint32_t frame_end[2] = {};  // where ebp points during the call: a frame chain that ends
};

// The offsets the assembly uses, spelled out where they are used.
static_assert(offsetof(ProbeFrame, function) == 0);
static_assert(offsetof(ProbeFrame, arguments) == 4);
static_assert(offsetof(ProbeFrame, count) == 8);
static_assert(offsetof(ProbeFrame, misalignment) == 12);
static_assert(offsetof(ProbeFrame, seeds) == 16);
static_assert(offsetof(ProbeFrame, own_esp) == 32);
static_assert(offsetof(ProbeFrame, own) == 36);
static_assert(offsetof(ProbeFrame, esp_at_call) == 52);
static_assert(offsetof(ProbeFrame, eax) == 56);
static_assert(offsetof(ProbeFrame, left) == 60);
static_assert(offsetof(ProbeFrame, esp_after) == 76);
static_assert(offsetof(ProbeFrame, eflags) == 80);
static_assert(offsetof(ProbeFrame, mxcsr_given) == 84);
static_assert(offsetof(ProbeFrame, mxcsr_left) == 88);
static_assert(offsetof(ProbeFrame, x87_given) == 92);
static_assert(offsetof(ProbeFrame, x87_left) == 120);
static_assert(offsetof(ProbeFrame, outer) == 148);

constexpr std::uint32_t kDirectionFlag = 1u << 10;
// Room above the arguments for a callee declared with more of them than it is given.
constexpr int kSpareAbove = 64;
static_assert(kSpareAbove == 64, "the assembly says 64");

}  // namespace
}  // namespace vex

// The TEB offset of the probe's TLS slot: fs:[0xE10 + 4 * slot].
extern "C" std::uint32_t vex_probe_slot_offset;
std::uint32_t vex_probe_slot_offset = 0;
extern "C" void vex_probe_call(void* frame);

// vex_probe_call(frame): saves the caller's registers and floating-point state in the
// frame, lays the arguments so that the call instruction finds the stack pointer at
// the asked misalignment from 16 with 64 bytes to spare above them, seeds ebx, esi,
// edi and ebp, and calls with the direction flag clear. After the call it writes down
// everything the callee left, then puts back its own stack, registers, x87
// environment (which empties the x87 stack) and MXCSR, and clears the direction flag.
// eax, ecx and edx are the callee's to change.
asm(".text\n"
    ".globl _vex_probe_call\n"
    "_vex_probe_call:\n\t"
    "movl 4(%esp), %eax\n\t"
    "movl %esp, 32(%eax)\n\t"
    "movl %ebx, 36(%eax)\n\t"
    "movl %esi, 40(%eax)\n\t"
    "movl %edi, 44(%eax)\n\t"
    "movl %ebp, 48(%eax)\n\t"
    // The frame becomes the thread's current one; the one before is kept in it.
    "movl _vex_probe_slot_offset, %ecx\n\t"
    "movl %fs:(%ecx), %edx\n\t"
    "movl %edx, 148(%eax)\n\t"
    "movl %eax, %fs:(%ecx)\n\t"
    // FNSTENV masks every exception after it stores: FLDENV puts the control word back.
    "fnstenv 92(%eax)\n\t"
    "fldenv 92(%eax)\n\t"
    "stmxcsr 84(%eax)\n\t"
    // The bytes between the 16-byte boundary and the arguments' top:
    // -(4 * count + misalignment) mod 16.
    "movl 8(%eax), %ecx\n\t"
    "leal 0(,%ecx,4), %edx\n\t"
    "addl 12(%eax), %edx\n\t"
    "negl %edx\n\t"
    "andl $15, %edx\n\t"
    "andl $-16, %esp\n\t"
    "subl $64, %esp\n\t"
    "subl %edx, %esp\n\t"
    "movl 4(%eax), %edx\n"
    "1:\n\t"
    "testl %ecx, %ecx\n\t"
    "jz 2f\n\t"
    "pushl -4(%edx,%ecx,4)\n\t"
    "decl %ecx\n\t"
    "jmp 1b\n"
    "2:\n\t"
    "movl %esp, 52(%eax)\n\t"
    "movl 16(%eax), %ebx\n\t"
    "movl 20(%eax), %esi\n\t"
    "movl 24(%eax), %edi\n\t"
    "movl 28(%eax), %ebp\n\t"
    "movl 0(%eax), %edx\n\t"
    "xorl %eax, %eax\n\t"
    "xorl %ecx, %ecx\n\t"
    "cld\n\t"
    "call *%edx\n\t"
    // Nothing but the TEB can be trusted now.
    "movl _vex_probe_slot_offset, %ecx\n\t"
    "movl %fs:(%ecx), %ecx\n\t"
    "movl %eax, 56(%ecx)\n\t"
    "movl %ebx, 60(%ecx)\n\t"
    "movl %esi, 64(%ecx)\n\t"
    "movl %edi, 68(%ecx)\n\t"
    "movl %ebp, 72(%ecx)\n\t"
    "movl %esp, 76(%ecx)\n\t"
    // Below the stack pointer of the call lies nothing anybody needs any more.
    "movl 52(%ecx), %esp\n\t"
    "pushfl\n\t"
    "popl 80(%ecx)\n\t"
    "cld\n\t"
    "fnstenv 120(%ecx)\n\t"
    "fldenv 92(%ecx)\n\t"
    "stmxcsr 88(%ecx)\n\t"
    "ldmxcsr 84(%ecx)\n\t"
    "movl 148(%ecx), %edx\n\t"
    "movl _vex_probe_slot_offset, %eax\n\t"
    "movl %edx, %fs:(%eax)\n\t"
    "movl 36(%ecx), %ebx\n\t"
    "movl 40(%ecx), %esi\n\t"
    "movl 44(%ecx), %edi\n\t"
    "movl 48(%ecx), %ebp\n\t"
    "movl 32(%ecx), %esp\n\t"
    "ret\n");

namespace vex {
namespace {

std::uint32_t TebAddress() {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(CurrentThreadBlock()));
}

void*& ProbeSlot() {
  return *reinterpret_cast<void**>(static_cast<std::uintptr_t>(TebAddress() + vex_probe_slot_offset));
}

[[noreturn]] void CannotProbe(const char* why) {
  std::fprintf(stderr, "the stack probe cannot work: %s\n", why);
  std::abort();
}

// The slot is taken once, by the first probed call. Only the first 64 slots live in
// the TEB itself; a TlsSetValue shows where the slot is.
void TakeProbeSlot() {
  static const bool taken = [] {
    const DWORD slot = TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES || slot >= 64) CannotProbe("no TLS slot among the first 64 is free");
    vex_probe_slot_offset = 0xE10 + 4 * slot;
    void* const marker = reinterpret_cast<void*>(0x5E17F00D);
    TlsSetValue(slot, marker);
    if (ProbeSlot() != marker) CannotProbe("the TEB does not hold TLS slots where Win32 keeps them");
    TlsSetValue(slot, nullptr);
    return true;
  }();
  (void)taken;
}

CpuState StateOf(const std::uint32_t (&registers)[4], bool direction, const X87Environment& x87,
                 std::uint32_t mxcsr) {
  CpuState state;
  state.ebx = registers[0];
  state.esi = registers[1];
  state.edi = registers[2];
  state.ebp = registers[3];
  state.direction = direction;
  state.x87_control = x87.control;
  state.x87_status = x87.status;
  state.x87_tags = x87.tags;
  state.mxcsr = mxcsr;
  return state;
}

// Values no compiler leaves in a register by chance, different at every call so that
// a callee that saved them at one call and puts them back at another is seen too.
void Seed(ProbeFrame& frame) {
  static std::atomic<std::uint32_t> calls{0};
  const std::uint32_t serial = ++calls & 0xFFFF;
  frame.seeds[0] = 0xEB0B0000 | serial;
  frame.seeds[1] = 0xE5150000 | serial;
  frame.seeds[2] = 0xED1D0000 | serial;
  frame.seeds[3] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(frame.frame_end));
}

}  // namespace

int CpuState::X87InUse() const {
  int used = 0;
  for (int i = 0; i < 8; ++i) used += ((x87_tags >> (2 * i)) & 3) != 3;
  return used;
}

ProbedCall CallProbed(const void* function, const std::uint32_t* arguments, std::size_t count,
                      unsigned misalignment) {
  TakeProbeSlot();
  ProbeFrame frame{};
  frame.function = function;
  frame.arguments = arguments;
  frame.count = static_cast<std::uint32_t>(count);
  frame.misalignment = misalignment & 12;
  Seed(frame);
  vex_probe_call(&frame);
  ProbedCall call;
  call.bytes_removed = static_cast<int>(frame.esp_after - frame.esp_at_call);
  call.result = frame.eax;
  call.given = StateOf(frame.seeds, false, frame.x87_given, frame.mxcsr_given);
  call.left = StateOf(frame.left, (frame.eflags & kDirectionFlag) != 0, frame.x87_left, frame.mxcsr_left);
  return call;
}

ProbeRecovery::ProbeRecovery() {
  TakeProbeSlot();
  asm volatile(
      "fnstenv %0\n\t"
      "fldenv %0\n\t"
      "stmxcsr %1"
      : "=m"(x87_environment_), "=m"(mxcsr_));
  probe_frame_ = ProbeSlot();
}

void ProbeRecovery::Recover() const {
  asm volatile(
      "cld\n\t"
      "fldenv %0\n\t"
      "ldmxcsr %1"
      :
      : "m"(x87_environment_), "m"(mxcsr_));
  ProbeSlot() = probe_frame_;
}

void UseWindowsFloatingPointDefaults() {
  const std::uint16_t control = kWindowsX87Control;
  const std::uint32_t mxcsr = kWindowsMxcsr;
  asm volatile(
      "fninit\n\t"
      "fldcw %0\n\t"
      "ldmxcsr %1"
      :
      : "m"(control), "m"(mxcsr));
}

}  // namespace vex
