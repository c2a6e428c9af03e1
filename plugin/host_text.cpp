#include "plugin/host_text.h"

#include <cstring>
#include <new>

namespace vex {

wchar_t* HostTextBuffer::Prepare(std::size_t length) {
  storage_.resize(2 + length + 1);
  return storage_.data() + 2;
}

HostText HostTextBuffer::LendFilled(std::size_t length) {
  if (length == 0) return nullptr;
  const std::uint32_t bytes = static_cast<std::uint32_t>(length * sizeof(wchar_t));
  std::memcpy(storage_.data(), &bytes, sizeof bytes);
  storage_[2 + length] = L'\0';
  return storage_.data() + 2;
}

HostText HostTextBuffer::Lend(std::wstring_view text) {
  wchar_t* out = Prepare(text.size());
  std::wmemcpy(out, text.data(), text.size());
  return LendFilled(text.size());
}

std::wstring_view ViewOf(HostText text) noexcept {
  return text ? std::wstring_view(text, SysStringLen(text)) : std::wstring_view();
}

void StoreResult(HostText* result, std::wstring_view text) {
  if (!result) return;  // nowhere to put it: nothing to do
  if (!SysReAllocStringLen(result, text.data(), static_cast<UINT>(text.size()))) throw std::bad_alloc();
}

}  // namespace vex
