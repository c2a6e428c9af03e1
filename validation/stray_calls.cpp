/*
 * Ends any other thread that runs into an unloaded plug-in image and counts it, so that the
 * check's process goes on. Each noted image joins a fixed table, and the first note also fixes
 * which thread is the check's and installs a vectored exception handler. The handler holds the
 * faulting instruction's address against the table and sends a matching thread to its end. The
 * counters it leaves become one sentence when the check asks.
 */
#include "validation/stray_calls.h"

#include <atomic>

#include "validation/log_text.h"

namespace vex::validate {
namespace {

struct Range {
  std::uintptr_t begin, end;
};

// Written by the check's thread, read by a handler on any thread: fixed arrays, no
// allocation where an exception is being dispatched.
struct Strays {
  Range unloaded[16] = {};
  std::atomic<std::size_t> ranges{0};
  std::atomic<std::size_t> calls{0};
  std::atomic<std::uintptr_t> first{0};
  DWORD check_thread = 0;
  PVOID handler = nullptr;
};

Strays& strays() {
  static Strays s;
  return s;
}

bool InUnloaded(std::uintptr_t address) {
  const Strays& s = strays();
  const std::size_t count = s.ranges.load();
  for (std::size_t i = 0; i < count && i < std::size(s.unloaded); ++i) {
    if (address >= s.unloaded[i].begin && address < s.unloaded[i].end) return true;
  }
  return false;
}

// A thread that ran into the image has nowhere to return to.
[[noreturn]] void WINAPI Park() {
  ExitThread(0);
}

LONG CALLBACK OnStrayCall(EXCEPTION_POINTERS* info) {
  Strays& s = strays();
  const std::uintptr_t at = info->ContextRecord->Eip;
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION ||
      GetCurrentThreadId() == s.check_thread || !InUnloaded(at))
    return EXCEPTION_CONTINUE_SEARCH;
  // The thread resumes in Park instead of at the missing code. Park reads no arguments and never
  // returns, so it needs nothing from the stack it lands on.
  if (s.calls++ == 0) s.first = at;
  info->ContextRecord->Eip = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(&Park));
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void NoteUnloadedImage(std::uintptr_t begin, std::uintptr_t end) {
  Strays& s = strays();
  const std::size_t count = s.ranges.load();
  if (count < std::size(s.unloaded)) {
    // The entry is filled before the count that publishes it goes up, so a handler on another
    // thread does not read it half written.
    s.unloaded[count] = {begin, end};
    s.ranges = count + 1;
  }
  if (s.handler) return;
  s.check_thread = GetCurrentThreadId();
  s.handler = AddVectoredExceptionHandler(0, OnStrayCall);
}

std::string StrayCallsSeen() {
  const Strays& s = strays();
  if (!s.calls) return "";
  return std::to_string(s.calls.load()) +
         " call(s) into the unloaded image on threads of the system's, each thread ended, the first at " +
         Hex(s.first.load()) + " (the unload check tells what is left that calls there)";
}

}  // namespace vex::validate
