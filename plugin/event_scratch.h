// The texts of one event, held at module level on purpose.
//
// A host may fail inside RunAction by raising a structured exception that unwinds
// through our frames without running C++ destructors. Whatever an event holds must
// therefore stay reachable from here, so that the next event, DetachHost or unload
// reclaims it. The buffers keep their capacity, so a steady stream of events
// allocates nothing.
#pragma once

#include <cstdint>

#include "core/buffer.h"
#include "win/automation_string.h"
#include "win/unique.h"

namespace vex {

struct EventScratch {
  unique_bstr reply;    // the one reply location of the event
  unique_bstr list;     // the list reply, walked where it lies
  Text converted_list;  // the rest of a list that is not ASCII, as working text
  Text info;            // the current info reply as working text
  BstrBuffer id;        // the ID lent to the host
  // Where the last event's last info reply lay, as a number: only its place in a page
  // counts (core/stack_clearance.h).
  std::uintptr_t last_reply = 0;

  // Frees the replies that an earlier event, cut short by the host, left behind.
  void FreeReplies() noexcept {
    reply.reset();
    list.reset();
  }
  // Gives everything back, the buffers' capacity too: one huge reply must not keep
  // megabytes in the host's process after it detached us. Out of line: a detach and
  // an event the host let go of both call it.
  void FreeAll() noexcept;
};

}  // namespace vex
