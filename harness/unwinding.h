// A frame handler that takes a structured exception the way a host that unwinds
// does: RtlUnwind to its own frame, then a jump back to the caller. Every frame in
// between, the plug-in's included, is unwound as Windows unwinds it.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <vector>

namespace vex {

// The structured exception a failing host raises inside RunAction.
inline constexpr DWORD kHostFailureCode = 0xE0484F53;

// What was unwound: the record as the handler saw it, and for a fault the calls that
// led to it, taken before the unwind reuses their stack.
struct UnwoundException {
  DWORD code;
  DWORD flags;
  const void* address;
  std::vector<ULONG_PTR> parameters;
  std::vector<const void*> returns;  // the faulting thread's return addresses, nearest first
};

// The record as a handler sees it, with the return addresses above the context's
// stack pointer for a fault of the processor's or the system's (not for a software
// exception, which a failing host raises at every call).
UnwoundException ExceptionOf(const EXCEPTION_RECORD& record, const CONTEXT* context);

using ExceptionFilter = bool (*)(const EXCEPTION_RECORD& record);

// Runs `body` under the handler; returns what was unwound, or nothing when `body`
// returned. Exceptions the filter turns down pass on to the handlers further out.
std::optional<UnwoundException> RunUnwinding(const std::function<void()>& body, ExceptionFilter takes);

}  // namespace vex
