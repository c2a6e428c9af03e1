// The one place that catches: every slot, the export and every window procedure
// runs its body through Guarded().
//
// A C++ exception must never leave this module: the host has its own unwinder, or
// none. A failure is handed over as the structured exception kVexlorinFailureCode
// instead, raised only after the catch block has ended, so no C++ exception is in
// flight and every temporary of the body is gone when the host sees it. A host that
// unwinds gets an ordinary unwind; one that continues gets an ordinary return.
#pragma once

#include <exception>
#include <string>

namespace vex::boundary {

// Remembers the failure that is being handled (call inside a catch block only).
void RememberCurrentFailure() noexcept;

// Raises the remembered failure to the caller of the slot.
void RaiseRememberedFailure() noexcept;

// The remembered message, for the settings dialog's error box.
const std::wstring& RememberedMessage() noexcept;

// Runs `body`; true when it returned, false when it failed (the failure remembered).
template <typename Body>
bool Capture(Body&& body) noexcept {
  try {
    body();
    return true;
  } catch (...) {
    RememberCurrentFailure();
  }
  return false;
}

// Runs `body` and hands a failure to the caller as a structured exception.
template <typename Body>
void Guarded(Body&& body) noexcept {
  if (!Capture(body)) RaiseRememberedFailure();
}

}  // namespace vex::boundary
