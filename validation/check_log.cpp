/*
 * Writes each line straight to standard output with WriteFile, with no buffer in between, through
 * one CheckLog that Log creates on first use and the whole process shares.
 */
#include "validation/check_log.h"

namespace vex::validate {

CheckLog::CheckLog() : output_(GetStdHandle(STD_OUTPUT_HANDLE)) {}

void CheckLog::Line(const std::string& line) {
  Write(line + "\r\n");
}

void CheckLog::Write(const std::string& text) {
  DWORD written = 0;
  WriteFile(output_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void CheckLog::EnterCall(const std::string& description) {
  current_call_ = description;
}

void CheckLog::LeaveCall() {
  current_call_.clear();
}

CheckLog& Log() {
  static CheckLog log;
  return log;
}

}  // namespace vex::validate
