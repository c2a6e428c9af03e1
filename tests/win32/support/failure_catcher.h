// Catches the module's failures as a host that continues would (the piece zvhost
// uses), with a check for the common case of exactly one failure.
#pragma once

#include <string>

#include "host/failure_catcher.h"

namespace vextest {

class FailureCatcher : public vex::FailureCatcher {
 public:
  // The one message caught since the last call; fails the test when there is not
  // exactly one.
  std::wstring TakeOne();
};

}  // namespace vextest
