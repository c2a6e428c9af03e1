// The stack probe lives with the validator in host/; the tests use it by its name.
#pragma once

#include "host/stack_probe.h"

namespace vextest {

using vex::Arg;
using vex::ArgumentBytesRemoved;

}  // namespace vextest
