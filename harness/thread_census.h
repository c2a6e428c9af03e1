// Which threads run a module's code: judged by the address a thread started at, the
// instruction it is at and the return addresses of its frames, not by its being
// there. A thread that merely exists (the system thread pool's idle worker, which
// ran a work item of the module's and waits for the next) runs none of it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace vex {

// The addresses a loaded module's image takes, which stay known after it is gone.
struct ImageRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  bool Holds(const void* address) const {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    return at >= begin && at < end;
  }
};
ImageRange RangeOf(HMODULE module);

struct ThreadInImage {
  enum How { kStartedThere, kRunsThere, kReturnsThere };
  DWORD id;
  How how;
  const void* address;  // in the range: the start, the instruction, the return address
};

// The threads of the process, but the calling one and those in `known`, that run
// code in the range.
std::vector<ThreadInImage> ThreadsInImage(const ImageRange& range, const std::vector<DWORD>& known);

// The address a thread started at, as the system keeps it; null when it cannot say.
const void* ThreadStartAddress(HANDLE thread);

}  // namespace vex
