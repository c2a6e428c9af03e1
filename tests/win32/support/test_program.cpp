/*
 * Starts a program from this one's directory in a given folder and keeps its process handle for
 * Running to poll and Wait to wait on. A failed start is recorded as a test failure and leaves the
 * handle empty: Running then says false and Wait gives -1.
 */
#include "test_program.h"

#include <gtest/gtest.h>

#include "harness/plugin_library.h"

namespace vextest {

TestProgram::TestProgram(const wchar_t* program, const std::wstring& arguments, const std::wstring& folder)
    : name_(program) {
  const std::wstring path = vex::ProgramDirectory() + program;
  // CreateProcessW may write into the command line, so it needs a mutable string.
  std::wstring command = L"\"" + path + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                      &startup, &started)) {
    ADD_FAILURE() << "cannot start " << std::string(name_.begin(), name_.end()) << ": error "
                  << GetLastError();
    return;
  }
  process_.reset(started.hProcess);
  const vex::unique_handle thread(started.hThread);
}

bool TestProgram::Running() const {
  return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

DWORD TestProgram::Wait() {
  if (!process_) return static_cast<DWORD>(-1);
  if (WaitForSingleObject(process_.get(), 60'000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << std::string(name_.begin(), name_.end()) << " hangs";
    TerminateProcess(process_.get(), 1);
    // TerminateProcess returns before the process has ended; without this wait the code read below
    // could be STILL_ACTIVE.
    WaitForSingleObject(process_.get(), INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(process_.get(), &code);
  return code;
}

}  // namespace vextest
