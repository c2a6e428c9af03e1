#include "harness/unwinding.h"

#include <algorithm>

#include "harness/call_sites.h"
#include "win/exception_chain.h"

namespace vex {
namespace {

// A hand-built SEH registration record (mingw's __try1 is broken on i686), with the
// jump buffer of __builtin_setjmp and the filter behind it.
struct UnwindFrame {
  EXCEPTION_REGISTRATION_RECORD record;
  void* jump[5];
  ExceptionFilter takes;
  UnwoundException caught;
};

// Declared as the headers type the routine; the system's dispatcher restores the
// stack pointer after the call, so the calling convention does not matter here.
EXCEPTION_DISPOSITION NTAPI TakeException(EXCEPTION_RECORD* record, void* establisher, CONTEXT* context,
                                          void*) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
  auto* frame = static_cast<UnwindFrame*>(establisher);
  if (!frame->takes(*record)) return ExceptionContinueSearch;
  frame->caught = ExceptionOf(*record, context);
  RtlUnwind(establisher, nullptr, record, nullptr);
  __builtin_longjmp(frame->jump, 1);
}

// Severity "error", no customer bit: an access violation, a stack overflow, a fast
// fail; not a C++ exception or a host's failure.
bool IsSystemFault(DWORD code) {
  return (code & 0xF0000000) == 0xC0000000;
}

}  // namespace

UnwoundException ExceptionOf(const EXCEPTION_RECORD& record, const CONTEXT* context) {
  const DWORD count = std::min<DWORD>(record.NumberParameters, EXCEPTION_MAXIMUM_PARAMETERS);
  UnwoundException exception{
      record.ExceptionCode,
      record.ExceptionFlags,
      record.ExceptionAddress,
      std::vector<ULONG_PTR>(record.ExceptionInformation, record.ExceptionInformation + count),
      {}};
  if (context && IsSystemFault(record.ExceptionCode))
    exception.returns = ReturnAddressesAbove(reinterpret_cast<const void*>(context->Esp));
  return exception;
}

__attribute__((noinline)) std::optional<UnwoundException> RunUnwinding(const std::function<void()>& body,
                                                                       ExceptionFilter takes) {
  UnwindFrame frame{};
  frame.takes = takes;
  frame.record.Next = ExceptionChainHead();
  frame.record.Handler = TakeException;
  SetExceptionChainHead(&frame.record);
  bool unwound = true;
  if (__builtin_setjmp(frame.jump) == 0) {
    body();
    unwound = false;
  }
  SetExceptionChainHead(frame.record.Next);
  if (!unwound) return std::nullopt;
  return std::move(frame.caught);
}

}  // namespace vex
