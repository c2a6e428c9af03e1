// The log of one check, written by the check's own process as it goes: every call
// into the plug-in, every command the host received, every text made and freed,
// and at the end the verdict. A line reaches the file before the next call is
// made, so a crash or a hang leaves the log up to the call that caused it.
#pragma once

#include <windows.h>

#include <string>

namespace vex::validate {

class CheckLog {
 public:
  // Writes to the process's standard output, which the validator points at the
  // check's log file; the C runtime's standard error goes there too.
  CheckLog();

  void Line(const std::string& line);
  // The text as it is, line ends included; it makes nothing on the heap.
  void Write(const std::string& text);
  // The call under way, named in the verdict if the process dies inside it.
  void EnterCall(const std::string& description);
  void LeaveCall();
  const std::string& current_call() const { return current_call_; }

 private:
  HANDLE output_;
  std::string current_call_;
};

CheckLog& Log();

}  // namespace vex::validate
