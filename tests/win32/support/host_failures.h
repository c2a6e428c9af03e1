// A host that fails inside RunAction and unwinds, as a host written in a language
// with exceptions does: the tests' frame handler for the scripted host's failures.
#pragma once

#include <functional>

#include "harness/unwinding.h"

namespace vextest {

// The structured exception a failing scripted host raises inside RunAction.
using vex::kHostFailureCode;

// Runs `body` with a frame handler that takes kHostFailureCode the way a host that
// unwinds does: RtlUnwind to its own frame, then a jump back. Returns true when the
// host failure was raised and unwound through the module.
bool RunUnwindingHostFailures(const std::function<void()>& body);

}  // namespace vextest
