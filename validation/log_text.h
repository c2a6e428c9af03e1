// How the log and the verdicts show what a check saw: numbers and addresses, where an
// address lies, and texts read from memory the plug-in handed over, which may be no
// text, unreadable, or not laid out as an automation string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vex::validate {

// "0x0040A1F0"
std::string Hex(std::uintptr_t value);
template <typename T>
std::string Hex(T* pointer) {
  return Hex(reinterpret_cast<std::uintptr_t>(pointer));
}

// "no request", "1 request", "3 requests": a count in words a person writes.
std::string Counted(std::size_t count, const char* one, const char* many);

// "a, b and c".
std::string JoinedWithAnd(const std::vector<std::string>& items);

// Where an address lies: "Plugin.dll+0x1A2B", or the bare address.
std::string WhereIs(const void* address);

// In double quotes, control characters escaped, a long text cut short.
std::string ShortQuoted(const std::wstring& text);
// A text for the log: "\"Skeleton plug-in\"", "null", or what makes it unreadable.
std::string TextForLog(const void* text);
// The UTF-16 text at an address that is readable for all of it; nothing otherwise.
std::optional<std::wstring> ReadableText(const void* text, std::size_t units);
// A null-terminated UTF-16 text of at most `limit` units that can be read.
std::optional<std::wstring> ReadableTerminatedText(const void* text, std::size_t limit);
// What a text it sends or stores lacks of an automation string; nothing when it is one.
std::optional<std::string> AutomationStringProblem(const void* text);

}  // namespace vex::validate
