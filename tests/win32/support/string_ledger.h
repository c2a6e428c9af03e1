// The string ledger lives with the validator in host/; the tests use it by its name.
#pragma once

#include "host/string_ledger.h"

namespace vextest {

using vex::StringLedger;

}  // namespace vextest
