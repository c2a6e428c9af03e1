/*
 * Releases an event's leftover replies together with its buffers' memory.
 */
#include "plugin/event_scratch.h"

namespace vex {

void EventScratch::FreeAll() noexcept {
  FreeReplies();
  converted_list.Free();
  info.Free();
  id.Free();
}

}  // namespace vex
