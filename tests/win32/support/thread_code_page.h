// Texts as the module converts them, through the calling thread's ANSI code page
// (CP_THREAD_ACP), for tests that hold the module's readings against the converter.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vextest {

std::string ToThreadCodePage(const std::wstring& text);
std::wstring FromThreadCodePage(const std::string& text);

// The IDs of a list reply as the host gets them back: the list in the thread's code
// page, cut after each space, trimmed of blanks and control characters, a last
// remainder only if something is left of it, each converted back.
std::vector<std::wstring> IdsOfListReply(const std::optional<std::wstring>& list);

}  // namespace vextest
