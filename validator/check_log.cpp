/*
 * Sends each line to standard output by a direct WriteFile, with no buffer of its own to lose if
 * the process dies. Log() hands the whole process one CheckLog, made at first use; EnterCall and
 * LeaveCall only set and clear the name it holds and print nothing. Hex and WhereIs turn addresses
 * into text for the lines.
 */
#include "validator/check_log.h"

#include <cstdio>

#include "harness/system_text.h"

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

std::string Hex(std::uintptr_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

std::string WhereIs(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return Hex(address);
  }
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  std::wstring name(path, length);
  // A path without a separator stays whole: npos + 1 wraps to 0.
  name = name.substr(name.find_last_of(L"\\/") + 1);
  char offset[16];
  std::snprintf(
      offset, sizeof offset, "+0x%X",
      static_cast<unsigned>(static_cast<const char*>(address) - reinterpret_cast<const char*>(module)));
  return Utf8(name) + offset;
}

}  // namespace vex::validate
