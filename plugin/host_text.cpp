/*
 * Copies UTF-16 text into a reusable buffer lent to the host, or into an automation string that
 * the caller then owns; a failed allocation there throws std::bad_alloc.
 */
#include "plugin/host_text.h"

#include <cstring>
#include <new>

namespace vex {

void HostTextBuffer::Grow(std::size_t length) {
  storage_.resize(kLengthUnits + length + 1);
}

HostText HostTextBuffer::Lend(std::wstring_view text) {
  wchar_t* out = Prepare(text.size());
  std::wmemcpy(out, text.data(), text.size());
  return LendFilled(text.size());
}

void StoreResult(HostText* result, std::wstring_view text) {
  if (!result) return;  // nowhere to put it: nothing to do
  if (!SysReAllocStringLen(result, text.data(), static_cast<UINT>(text.size()))) throw std::bad_alloc();
}

}  // namespace vex
