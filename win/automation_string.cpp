#include "win/automation_string.h"

#include <cstring>
#include <new>

namespace vex {

void BstrBuffer::Grow(std::size_t length) {
  storage_.resize(kLengthUnits + length + 1);
}

BSTR BstrBuffer::Lend(std::wstring_view text) {
  wchar_t* out = Prepare(text.size());
  std::wmemcpy(out, text.data(), text.size());
  return LendFilled(text.size());
}

void StoreBstr(BSTR* result, std::wstring_view text) {
  if (!result) return;  // nowhere to put it: nothing to do
  if (!SysReAllocStringLen(result, text.data(), static_cast<UINT>(text.size()))) throw std::bad_alloc();
}

}  // namespace vex
