/*
 * Converts texts both ways through the calling thread's code page and cuts list replies on the
 * converted bytes. The results follow the thread's locale, and a character the code page lacks
 * does not survive the round trip.
 */
#include "thread_code_page.h"

#include <windows.h>

namespace vextest {

std::string ToThreadCodePage(const std::wstring& text) {
  const int length = static_cast<int>(text.size());
  // The first call only measures. The length is passed explicitly, so no terminator is counted; an
  // empty text gives 0 and an empty string.
  std::string bytes(static_cast<std::size_t>(WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), length,
                                                                 nullptr, 0, nullptr, nullptr)),
                    '\0');
  WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), length, bytes.data(), static_cast<int>(bytes.size()),
                      nullptr, nullptr);
  return bytes;
}

std::wstring FromThreadCodePage(const std::string& text) {
  // One wide character per byte is room enough; double-byte characters need less, so the string is
  // then cut to what was written.
  std::wstring wide(text.size(), L'\0');
  wide.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(),
                                                           static_cast<int>(text.size()), wide.data(),
                                                           static_cast<int>(wide.size()))));
  return wide;
}

std::vector<std::wstring> IdsOfListReply(const std::optional<std::wstring>& list) {
  std::vector<std::wstring> ids;
  if (!list || list->empty()) return ids;
  const std::string bytes = ToThreadCodePage(*list);
  auto trimmed = [](std::string token) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and pass for
    // blanks.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!token.empty() && blank(token.back())) token.pop_back();
    std::size_t first = 0;
    while (first < token.size() && blank(token[first])) ++first;
    return token.substr(first);
  };
  std::size_t start = 0;
  // A token that ends at a space is kept even when empty: "a", two spaces and "b" give "a", "" and
  // "b", while "a" and one space give only "a".
  for (std::size_t space; (space = bytes.find(' ', start)) != std::string::npos; start = space + 1) {
    ids.push_back(FromThreadCodePage(trimmed(bytes.substr(start, space - start))));
  }
  const std::string last = trimmed(bytes.substr(start));
  if (!last.empty()) ids.push_back(FromThreadCodePage(last));
  return ids;
}

}  // namespace vextest
