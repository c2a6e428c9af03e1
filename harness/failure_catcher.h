// Takes the module's failures as a host that continues does: a vectored handler
// records the message and resumes, so the failing slot returns normally to its
// caller. One catcher at a time per process.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace vex {

class FailureCatcher {
 public:
  FailureCatcher();  // first in the chain of vectored handlers
  ~FailureCatcher();
  FailureCatcher(const FailureCatcher&) = delete;
  FailureCatcher& operator=(const FailureCatcher&) = delete;

  // Messages caught since the last call, oldest first.
  std::vector<std::wstring> Take();

 private:
  void* handler_;
};

}  // namespace vex
