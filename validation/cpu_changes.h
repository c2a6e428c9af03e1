// What a probed call changed of the processor state its caller keeps, in words: the
// registers EBX, ESI, EDI and EBP, the direction flag, the x87 stack and control
// word, and MXCSR's controls (its sticky exception flags are the callee's to set).
#pragma once

#include <string>
#include <vector>

#include "harness/stack_probe.h"

namespace vex::validate {

struct CpuChange {
  // How badly it hurts a caller, 0 the worst: a register, the direction flag, the
  // x87 stack, the stack alignment a slot needs, the x87 control word, MXCSR.
  enum Rank { kRegister, kDirection, kX87Stack, kAlignment, kX87Control, kMxcsr };
  Rank rank;
  std::string what;  // "EBX", "DF", ...: a change seen again at the same call is the same
  std::string text;  // after the call's name: "returned with EBX changed (...): a caller keeps ..."
};

std::vector<CpuChange> CpuChanges(const ProbedCall& call);

}  // namespace vex::validate
