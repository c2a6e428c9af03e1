// Where an event's frames go, so that the reply the host writes just before the
// module reads it does not share its place in a page with the stack that the host's
// own calls store to under RunAction.
//
// A load whose address matches that of an older store still on its way to the cache
// in the low twelve bits waits for that store, even in another page (4 KiB aliasing).
// The host's allocator and copy store to the stack a few hundred bytes under the
// event's frame just before they write the reply, so when the reply's place in its
// page meets that stretch of stack, every reading of a reply waits: under Wine the
// module's own time per download went from 11 to 16 to 18 ns at those places. A host
// gives the reply the same block event after event (the automation-string cache and
// the heap hand back the block just freed), so where the last event's last reply lay
// tells where the next event's will lie, and the event can run half a page deeper,
// which moves that stretch of stack to the other half of the page.
#pragma once

#include <cstdint>

namespace vex {

inline constexpr std::uintptr_t kPageBytes = 4096;

// The stretch of stack under the event's frame that the module's frames and the
// host's calls under RunAction store to; less than half a page, so that half a page
// deeper it meets the reply nowhere.
inline constexpr std::uintptr_t kCallsReach = 0x500;
// The bytes of a reply that a reading loads: from the aligned 16-byte block that
// holds its first unit to past the speed of a common reply.
inline constexpr std::uintptr_t kBlockBytes = 16;
inline constexpr std::uintptr_t kReplyReach = 0x100;
static_assert(kCallsReach + kReplyReach + kBlockBytes <= kPageBytes / 2);

// Whether the reply at `reply` shares a place in a page with the stack under `frame`.
constexpr bool MeetsStackUnder(std::uintptr_t frame, std::uintptr_t reply) {
  return (frame - reply + kBlockBytes) % kPageBytes < kCallsReach + kReplyReach + kBlockBytes;
}

}  // namespace vex
