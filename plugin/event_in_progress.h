// The event in progress, as the slots that a host may call from inside it see it.
//
// A host that pumps its messages inside RunAction can call back into the module
// there: raise another event, detach, attach a host, drop the object's last
// reference. The event meanwhile walks its list reply where it lies in the module's
// scratch, lends IDs from it, and calls a host reference that it borrows from the
// object. So an event raised inside another does nothing at all, and a call that
// releases or replaces a host reference or the screen context leaves the scratch to
// the event and marks it: the event ends as soon as the host's call returns, sends
// nothing more, and gives the scratch back then.
#pragma once

namespace vex {

struct EventInProgress {
  // From the event's start to its end, by return or by the host's unwind through it
  // (a FrameFlag holds it).
  bool running = false;
  // The host let go, inside one of the event's calls, of what the event works with.
  bool host_left = false;

  // For every call that releases or replaces a host reference or the screen
  // context. Returns whether an event is running, which then ends after the host's
  // call returns.
  bool HostLetGo() noexcept {
    if (running) host_left = true;
    return running;
  }
};

}  // namespace vex
