// The process figures live with the validator in host/; the tests use them by name.
#pragma once

#include "host/process_resources.h"

namespace vextest {

using vex::CommittedPrivateBytes;
using vex::FreeTlsSlots;
using vex::OpenHandleCount;

}  // namespace vextest
