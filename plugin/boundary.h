// The one place that hands a failure to the host. Every slot whose work can fail runs
// its body through Guarded(): the identity texts, AttachHost, Configure and
// HandleEvent. The four others do without it, since nothing in them can fail:
// QueryInterface, AddRef and Release answer as COM has them, with a result code or
// the new count, and DetachHost only gives back what it holds. The export,
// RegisterPlugIn, raises nothing either: without memory for the object it hands the
// host an empty reference.
//
// A failure is handed over as the structured exception kVexlorinFailureCode, raised
// only after the body has returned, so every object of the body is gone when the
// host sees it. A host that unwinds gets an ordinary unwind; one that continues gets
// an ordinary return.
#pragma once

#include "core/result.h"

namespace vex::boundary {

// Keeps the failure's message for the host, in UTF-16, until the next failure.
void RememberFailure(Failure failure) noexcept;

// Raises the remembered failure to the caller of the slot.
void RaiseRememberedFailure() noexcept;

// Runs `body`, which returns a Status; true when it succeeded, false when it failed
// (the failure remembered). Nothing of the body is left when it returns.
template <typename Body>
bool Succeeds(Body& body) noexcept {
  Status status = body();
  if (status.ok()) return true;
  RememberFailure(status.TakeFailure());
  return false;
}

// Runs `body` and hands a failure to the caller as a structured exception.
template <typename Body>
void Guarded(Body&& body) noexcept {
  if (!Succeeds(body)) RaiseRememberedFailure();
}

}  // namespace vex::boundary
