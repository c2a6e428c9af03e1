#include "win/automation_string.h"

namespace vex {

Status StoreBstr(BSTR* location, std::wstring_view text) noexcept {
  if (!location) return Ok();  // nowhere to put it: nothing to do
  if (!SysReAllocStringLen(location, text.data(), static_cast<UINT>(text.size())))
    return Failure::OutOfMemory();
  return Ok();
}

}  // namespace vex
