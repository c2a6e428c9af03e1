// The stack probe (harness/stack_probe.h) against callees in assembly that each break
// one thing a Win32 caller keeps: the probe tells exactly that thing, and its caller
// finds its own state as it was whatever the callee did.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "harness/stack_probe.h"
#include "harness/unwinding.h"

// Each takes two stack arguments and removes them, as a stdcall slot does, unless its
// name says otherwise.
extern "C" void ProbeCleanCallee();
extern "C" void ProbeCdeclCallee();
extern "C" void ProbeEbxCallee();
extern "C" void ProbeEsiCallee();
extern "C" void ProbeEdiCallee();
extern "C" void ProbeEbpCallee();
extern "C" void ProbeDirectionCallee();
extern "C" void ProbeX87PushCallee();
extern "C" void ProbeX87ControlCallee();
extern "C" void ProbeMxcsrCallee();
extern "C" void ProbeEverythingCallee();
extern "C" void ProbeAlignmentCallee();  // returns the stack pointer at its call, modulo 16
extern "C" void ProbeAlignedStoreCallee();

asm(".text\n"
    "_ProbeCleanCallee:\n\t"
    "ret $8\n"
    "_ProbeCdeclCallee:\n\t"
    "ret\n"
    "_ProbeEbxCallee:\n\t"
    "xorl %ebx, %ebx\n\t"
    "ret $8\n"
    "_ProbeEsiCallee:\n\t"
    "xorl %esi, %esi\n\t"
    "ret $8\n"
    "_ProbeEdiCallee:\n\t"
    "xorl %edi, %edi\n\t"
    "ret $8\n"
    "_ProbeEbpCallee:\n\t"
    "xorl %ebp, %ebp\n\t"
    "ret $8\n"
    "_ProbeDirectionCallee:\n\t"
    "std\n\t"
    "ret $8\n"
    "_ProbeX87PushCallee:\n\t"
    "fld1\n\t"
    "fldz\n\t"
    "ret $8\n"
    "_ProbeX87ControlCallee:\n\t"
    "pushl $0x007F\n\t"
    "fldcw (%esp)\n\t"
    "addl $4, %esp\n\t"
    "ret $8\n"
    "_ProbeMxcsrCallee:\n\t"
    "subl $4, %esp\n\t"
    "stmxcsr (%esp)\n\t"
    "orl $0x8040, (%esp)\n\t"
    "ldmxcsr (%esp)\n\t"
    "addl $4, %esp\n\t"
    "ret $8\n"
    "_ProbeEverythingCallee:\n\t"
    "xorl %ebx, %ebx\n\t"
    "xorl %esi, %esi\n\t"
    "xorl %edi, %edi\n\t"
    "xorl %ebp, %ebp\n\t"
    "std\n\t"
    "fld1\n\t"
    "pushl $0x0C7F\n\t"
    "fldcw (%esp)\n\t"
    "stmxcsr (%esp)\n\t"
    "orl $0x8040, (%esp)\n\t"
    "ldmxcsr (%esp)\n\t"
    "addl $4, %esp\n\t"
    "ret $12\n"
    "_ProbeAlignmentCallee:\n\t"
    "leal 4(%esp), %eax\n\t"
    "andl $15, %eax\n\t"
    "ret $8\n"
    // A frame as a compiler that counts on 16-byte alignment at every call lays it.
    "_ProbeAlignedStoreCallee:\n\t"
    "subl $28, %esp\n\t"
    "xorps %xmm0, %xmm0\n\t"
    "movaps %xmm0, (%esp)\n\t"
    "addl $28, %esp\n\t"
    "ret $8\n");

namespace vextest {
namespace {

using vex::CallProbed;
using vex::CpuState;
using vex::ProbedCall;

constexpr unsigned kNothing = 0;
constexpr unsigned kEbx = 1;
constexpr unsigned kEsi = 2;
constexpr unsigned kEdi = 4;
constexpr unsigned kEbp = 8;
constexpr unsigned kDirection = 16;
constexpr unsigned kX87Stack = 32;
constexpr unsigned kX87Control = 64;
constexpr unsigned kMxcsr = 128;

unsigned ChangesOf(const ProbedCall& call) {
  const CpuState& given = call.given;
  const CpuState& left = call.left;
  return (given.ebx != left.ebx ? kEbx : 0) | (given.esi != left.esi ? kEsi : 0) |
         (given.edi != left.edi ? kEdi : 0) | (given.ebp != left.ebp ? kEbp : 0) |
         (left.direction ? kDirection : 0) |
         (given.X87InUse() != left.X87InUse() || given.X87Top() != left.X87Top() ? kX87Stack : 0) |
         (given.x87_control != left.x87_control ? kX87Control : 0) | (given.mxcsr != left.mxcsr ? kMxcsr : 0);
}

// This thread's own floating-point state and direction flag, read without a call.
struct OwnState {
  std::uint16_t x87_control;
  std::uint16_t x87_status;
  std::uint16_t x87_tags;
  std::uint32_t mxcsr;
  std::uint32_t flags;
};

OwnState ReadOwnState() {
  std::uint32_t environment[7];
  OwnState state{};
  asm volatile(
      "fnstenv %0\n\t"
      "fldenv %0\n\t"
      "stmxcsr %1\n\t"
      "pushfl\n\t"
      "popl %2"
      : "=m"(environment), "=m"(state.mxcsr), "=r"(state.flags));
  state.x87_control = static_cast<std::uint16_t>(environment[0]);
  state.x87_status = static_cast<std::uint16_t>(environment[1]);
  state.x87_tags = static_cast<std::uint16_t>(environment[2]);
  return state;
}

void ExpectSameOwnState(const OwnState& before, const OwnState& after) {
  EXPECT_EQ(after.x87_control, before.x87_control);
  EXPECT_EQ(after.x87_tags, before.x87_tags) << "the x87 stack is empty again";
  EXPECT_EQ(after.x87_status & 0x3800, before.x87_status & 0x3800) << "the top of the x87 stack";
  EXPECT_EQ(after.mxcsr & 0xFFC0, before.mxcsr & 0xFFC0);
  EXPECT_EQ(after.flags & 0x400, 0u) << "the direction flag";
}

const void* Address(void (*function)()) {
  return reinterpret_cast<const void*>(function);
}

TEST(StackProbe, TellsWhatTheCalleeChangedAndPutsTheCallersStateBack) {
  struct Row {
    const char* name;
    void (*callee)();
    int arguments;
    int bytes_removed;
    unsigned changed;
  };
  const Row rows[] = {
      {"a clean stdcall callee", ProbeCleanCallee, 2, 8, kNothing},
      {"a cdecl callee", ProbeCdeclCallee, 2, 0, kNothing},
      {"one argument too many removed", ProbeCleanCallee, 1, 8, kNothing},
      {"ebx", ProbeEbxCallee, 2, 8, kEbx},
      {"esi", ProbeEsiCallee, 2, 8, kEsi},
      {"edi", ProbeEdiCallee, 2, 8, kEdi},
      {"ebp", ProbeEbpCallee, 2, 8, kEbp},
      {"the direction flag", ProbeDirectionCallee, 2, 8, kDirection},
      {"two values left on the x87 stack", ProbeX87PushCallee, 2, 8, kX87Stack},
      {"the x87 control word", ProbeX87ControlCallee, 2, 8, kX87Control},
      {"flush-to-zero and denormals-are-zero", ProbeMxcsrCallee, 2, 8, kMxcsr},
      {"everything at once", ProbeEverythingCallee, 3, 12,
       kEbx | kEsi | kEdi | kEbp | kDirection | kX87Stack | kX87Control | kMxcsr},
  };
  vex::UseWindowsFloatingPointDefaults();
  const std::uint32_t arguments[] = {0x11111111, 0x22222222, 0x33333333};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const OwnState before = ReadOwnState();
    const ProbedCall call = CallProbed(Address(row.callee), arguments, row.arguments);
    ExpectSameOwnState(before, ReadOwnState());
    EXPECT_EQ(call.bytes_removed, row.bytes_removed);
    EXPECT_EQ(ChangesOf(call), row.changed);
    EXPECT_EQ(call.given.x87_control, vex::kWindowsX87Control) << "what the callee was given";
    EXPECT_EQ(call.given.mxcsr & 0xFFC0, vex::kWindowsMxcsr);
  }
  const ProbedCall pushed = CallProbed(Address(ProbeX87PushCallee), {1, 2});
  EXPECT_EQ(pushed.left.X87InUse(), 2);
  EXPECT_EQ(pushed.left.X87Top(), 6);
}

// The seeds differ from call to call: a callee that keeps one call's and puts it back
// at the next is seen.
TEST(StackProbe, SeedsEachCallWithOtherValues) {
  const ProbedCall first = CallProbed(Address(ProbeCleanCallee), {1, 2});
  const ProbedCall second = CallProbed(Address(ProbeCleanCallee), {1, 2});
  EXPECT_NE(first.given.ebx, second.given.ebx);
  EXPECT_NE(first.given.esi, second.given.esi);
  EXPECT_NE(first.given.edi, second.given.edi);
  EXPECT_NE(first.given.ebx, first.given.esi);
}

TEST(StackProbe, CallsAtTheMisalignmentAskedFor) {
  for (const unsigned misalignment : {0u, 4u, 8u, 12u}) {
    for (const std::size_t count : {0u, 1u, 2u, 3u, 5u}) {
      SCOPED_TRACE(std::to_string(misalignment) + " mod 16, " + std::to_string(count) + " arguments");
      const std::uint32_t arguments[5] = {};
      EXPECT_EQ(CallProbed(Address(ProbeAlignmentCallee), arguments, count, misalignment).result,
                misalignment);
    }
  }
}

// A call that a fault unwound never came back through the probe: the recovery puts
// the floating-point state back, and the next probed call works.
TEST(StackProbe, RecoversFromACallThatAFaultUnwound) {
  vex::UseWindowsFloatingPointDefaults();
  const OwnState before = ReadOwnState();
  EXPECT_FALSE(vex::RunUnwinding(
      [] {
        CallProbed(Address(ProbeAlignedStoreCallee), {1, 2});
      },
      [](const EXCEPTION_RECORD&) { return true; }));
  const vex::ProbeRecovery recovery;
  const std::optional<vex::UnwoundException> fault = vex::RunUnwinding(
      [] {
        CallProbed(Address(ProbeAlignedStoreCallee), {1, 2}, 4);
      },
      [](const EXCEPTION_RECORD&) { return true; });
  recovery.Recover();
  ASSERT_TRUE(fault) << "movaps at an address 16 bytes do not divide";
  ExpectSameOwnState(before, ReadOwnState());
  const ProbedCall next = CallProbed(Address(ProbeEbxCallee), {1, 2});
  EXPECT_EQ(next.bytes_removed, 8);
  EXPECT_EQ(ChangesOf(next), kEbx);
}

// A callee that itself makes a probed call, as a plug-in calls back into a host whose
// code probes another call: each call's record is its own.
void __stdcall NestingCallee(std::uint32_t, std::uint32_t) {
  const ProbedCall inner = CallProbed(Address(ProbeEsiCallee), {3, 4});
  EXPECT_EQ(ChangesOf(inner), kEsi);
}

TEST(StackProbe, KeepsNestedCallsApart) {
  const ProbedCall outer = CallProbed(reinterpret_cast<const void*>(&NestingCallee), {1, 2});
  EXPECT_EQ(outer.bytes_removed, 8);
  EXPECT_EQ(ChangesOf(outer), kNothing);
}

}  // namespace
}  // namespace vextest
