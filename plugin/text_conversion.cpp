#include "plugin/text_conversion.h"

#include <windows.h>

#include <climits>
#include <new>

namespace vex {
namespace {

int CheckedLength(std::size_t size) {
  if (size > INT_MAX) throw std::bad_alloc();
  return static_cast<int>(size);
}

int WideLength(std::string_view text) {
  return MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), CheckedLength(text.size()), nullptr, 0);
}

int ToWideInto(std::string_view text, wchar_t* out, int capacity) {
  return MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), CheckedLength(text.size()), out, capacity);
}

}  // namespace

void ToWorkingText(std::wstring_view text, std::string& out) {
  out.clear();
  if (text.empty()) return;
  const int length = CheckedLength(text.size());
  const int needed = WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(needed));
  WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
}

HostText ToHostText(std::string_view text, HostTextBuffer& buffer) {
  if (text.empty()) return nullptr;
  const int needed = WideLength(text);
  const int written = ToWideInto(text, buffer.Prepare(static_cast<std::size_t>(needed)), needed);
  return buffer.LendFilled(static_cast<std::size_t>(written));
}

std::wstring ToWide(std::string_view text) {
  std::wstring wide(static_cast<std::size_t>(text.empty() ? 0 : WideLength(text)), L'\0');
  if (!wide.empty()) ToWideInto(text, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

}  // namespace vex
