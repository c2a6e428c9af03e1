/*
 * Turns counts, addresses and memory of unknown quality into words for the log. Nothing at a
 * foreign address is read before it has been found readable. AutomationStringProblem orders its
 * tests so that each one makes the next read possible, and TextForLog uses its answer to choose
 * between reading by length prefix and reading up to a zero.
 */
#include "validation/log_text.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "harness/console.h"
#include "harness/readable_memory.h"
#include "harness/string_ledger.h"
#include "harness/system_text.h"

namespace vex::validate {

std::string Hex(std::uintptr_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

std::string Counted(std::size_t count, const char* one, const char* many) {
  if (count == 0) return std::string("no ") + one;
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string JoinedWithAnd(const std::vector<std::string>& items) {
  std::string text;
  // The first item is tested before the last, so a single item gets no separator, and two give "a
  // and b".
  for (std::size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return text;
}

std::string WhereIs(const void* address) {
  HMODULE module = nullptr;
  // The module's reference count is left alone, so no FreeLibrary is owed for the handle.
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address), &module)) {
    return Hex(address);
  }
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  std::wstring name(path, length);
  // Without a separator, npos + 1 wraps to 0 and the whole name is kept.
  name = name.substr(name.find_last_of(L"\\/") + 1);
  char offset[16];
  std::snprintf(
      offset, sizeof offset, "+0x%X",
      static_cast<unsigned>(static_cast<const char*>(address) - reinterpret_cast<const char*>(module)));
  return Utf8(name) + offset;
}

// The length is the caller's, so a zero among the units does not end the text.
std::optional<std::wstring> ReadableText(const void* text, std::size_t units) {
  if (!CanRead(text, units * sizeof(wchar_t))) return std::nullopt;
  return std::wstring(static_cast<const wchar_t*>(text), units);
}

std::optional<std::wstring> ReadableTerminatedText(const void* text, std::size_t limit) {
  return ReadableTerminated<wchar_t>(text, limit);
}

std::optional<std::string> AutomationStringProblem(const void* text) {
  // A null pointer is a valid empty automation string.
  if (!text) return std::nullopt;
  const auto* units = static_cast<const wchar_t*>(text);
  const char* prefix = static_cast<const char*>(text) - sizeof(DWORD);
  if (!CanRead(prefix, sizeof(DWORD))) return "its length prefix at " + Hex(prefix) + " cannot be read";
  DWORD bytes;
  std::memcpy(&bytes, prefix, sizeof bytes);
  if (bytes % 2)
    return "its length prefix says " + std::to_string(bytes) + " bytes, an odd number for UTF-16";
  // The limit also keeps the sum in the next test from overflowing.
  if (bytes > (256u << 20)) return "its length prefix reads " + Hex(bytes) + ", no length a text can have";
  // The two extra bytes cover the terminator, which is read next.
  if (!CanRead(text, bytes + sizeof(wchar_t)))
    return "its length prefix says " + std::to_string(bytes) + " bytes, but they cannot all be read";
  const std::size_t length = bytes / sizeof(wchar_t);
  if (units[length] != 0) return "no zero follows its " + std::to_string(length) + " characters";
  // A text in the ledger may hold zeros inside. For an unknown one, an early zero means the prefix
  // is chance memory: 20 bytes before "abc" claim 10 characters, but wcsnlen stops at 3.
  if (!StringLedger::Find(text)) {
    const std::size_t terminated = wcsnlen(units, length);
    if (terminated != length) {
      return "the 4 bytes before it say " + std::to_string(length) +
             " characters, but a zero ends it after " + std::to_string(terminated) +
             ": a plain string, not an automation string";
    }
  }
  return std::nullopt;
}

std::string ShortQuoted(const std::wstring& text) {
  // A text of 120 characters is shown whole; one of 300 is cut after 120 and followed by its full
  // length.
  constexpr std::size_t kShown = 120;
  if (text.size() <= kShown) return Quoted(text.data(), text.size());
  return Quoted(text.data(), kShown) + "... (" + std::to_string(text.size()) + " characters)";
}

std::string TextForLog(const void* text) {
  // Null must leave here: it counts as no problem below, and the prefix would then be read from
  // just before address zero.
  if (!text) return "null";
  if (AutomationStringProblem(text)) {
    const std::optional<std::wstring> plain = ReadableTerminatedText(text, 200);
    return plain ? "\"" + Utf8(*plain) + "\" (not an automation string)" : "<unreadable " + Hex(text) + ">";
  }
  // The check above has already read this prefix and found all the characters readable.
  DWORD bytes;
  std::memcpy(&bytes, static_cast<const char*>(text) - sizeof bytes, sizeof bytes);
  return ShortQuoted(std::wstring(static_cast<const wchar_t*>(text), bytes / sizeof(wchar_t)));
}

}  // namespace vex::validate
