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

int NarrowLength(std::wstring_view text) {
  return WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), CheckedLength(text.size()), nullptr, 0, nullptr,
                             nullptr);
}

// 0 when the room is too small, as when the conversion fails.
int ToNarrowInto(std::wstring_view text, std::string& out) {
  if (out.empty()) return 0;
  return WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), CheckedLength(text.size()), out.data(),
                             CheckedLength(out.size()), nullptr, nullptr);
}

}  // namespace

// Every reply of an event comes through here. Asking for the length first would make
// the converter read the text twice; converting straight into the room that earlier
// texts left reads it once. Only a text longer than any before asks for its length.
std::string_view ToWorkingText(std::wstring_view text, std::string& buffer) {
  if (text.empty()) return {};
  int written = ToNarrowInto(text, buffer);
  if (written == 0) {
    buffer.resize(static_cast<std::size_t>(NarrowLength(text)));
    written = ToNarrowInto(text, buffer);
  }
  return {buffer.data(), static_cast<std::size_t>(written)};
}

// No code page makes more than one UTF-16 unit of a byte (a four-byte UTF-8 sequence
// makes two), so the text's own length is room enough and the length need not be
// asked for first.
HostText ToHostText(std::string_view text, HostTextBuffer& buffer) {
  if (text.empty()) return nullptr;
  const int room = CheckedLength(text.size());
  const int written = ToWideInto(text, buffer.Prepare(text.size()), room);
  return buffer.LendFilled(static_cast<std::size_t>(written));
}

std::wstring ToWide(std::string_view text) {
  std::wstring wide(static_cast<std::size_t>(text.empty() ? 0 : WideLength(text)), L'\0');
  if (!wide.empty()) ToWideInto(text, wide.data(), static_cast<int>(wide.size()));
  return wide;
}

}  // namespace vex
