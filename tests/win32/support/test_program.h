// One of the test programs beside this one (kill_during_save, save_repeatedly),
// started in a folder of its own, as a second host would be.
#pragma once

#include <windows.h>

#include <string>

#include "win/unique.h"

namespace vextest {

class TestProgram {
 public:
  // `program` is the file name in this program's directory; `arguments` follow it.
  TestProgram(const wchar_t* program, const std::wstring& arguments, const std::wstring& folder);

  // Whether it is still running.
  bool Running() const;
  // Its exit code, once it has ended; a program that hangs past a minute is ended first.
  DWORD Wait();

 private:
  std::wstring name_;
  vex::unique_handle process_;
};

}  // namespace vextest
