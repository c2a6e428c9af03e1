#include "harness/process_calls.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace vex {
namespace {

// A slot may run on any thread the host chose, and a module's own threads call too.
struct Books {
  std::mutex lock;
  DWORD clipboard_opener = 0;  // the thread that has the module's clipboard open
  std::optional<DWORD> default_directories;
  std::vector<AddedDllDirectory> added;
};

Books& books() {
  static Books b;
  return b;
}

BOOL WINAPI OnOpenClipboard(HWND owner) {
  const BOOL opened = CallNext<OnOpenClipboard>(owner);
  if (opened) {
    std::lock_guard<std::mutex> guard(books().lock);
    books().clipboard_opener = GetCurrentThreadId();
  }
  return opened;
}

// The clipboard is open or closed, not counted: a second OpenClipboard on the thread
// that has it open opens nothing more, and one CloseClipboard closes it.
BOOL WINAPI OnCloseClipboard() {
  const BOOL closed = CallNext<OnCloseClipboard>();
  if (closed) {
    std::lock_guard<std::mutex> guard(books().lock);
    books().clipboard_opener = 0;
  }
  return closed;
}

BOOL WINAPI OnSetDefaultDllDirectories(DWORD flags) {
  const BOOL set = CallNext<OnSetDefaultDllDirectories>(flags);
  if (set) {
    std::lock_guard<std::mutex> guard(books().lock);
    books().default_directories = flags;
  }
  return set;
}

DLL_DIRECTORY_COOKIE WINAPI OnAddDllDirectory(PCWSTR path) {
  const DLL_DIRECTORY_COOKIE cookie = CallNext<OnAddDllDirectory>(path);
  if (cookie) {
    std::lock_guard<std::mutex> guard(books().lock);
    books().added.push_back({cookie, path});
  }
  return cookie;
}

void Forget(DLL_DIRECTORY_COOKIE cookie) {
  std::lock_guard<std::mutex> guard(books().lock);
  std::vector<AddedDllDirectory>& added = books().added;
  added.erase(std::remove_if(added.begin(), added.end(),
                             [cookie](const AddedDllDirectory& directory) { return directory.cookie == cookie; }),
              added.end());
}

BOOL WINAPI OnRemoveDllDirectory(DLL_DIRECTORY_COOKIE cookie) {
  const BOOL removed = CallNext<OnRemoveDllDirectory>(cookie);
  if (removed) Forget(cookie);
  return removed;
}

const WatchedImport kProcessCalls[] = {
    Watched<OnOpenClipboard>("OpenClipboard"),
    Watched<OnCloseClipboard>("CloseClipboard"),
    Watched<OnSetDefaultDllDirectories>("SetDefaultDllDirectories"),
    Watched<OnAddDllDirectory>("AddDllDirectory"),
    Watched<OnRemoveDllDirectory>("RemoveDllDirectory"),
};

struct FlagName {
  DWORD flag;
  const char* name;
};

const FlagName kSearchFlags[] = {
    {LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR, "LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR"},
    {LOAD_LIBRARY_SEARCH_APPLICATION_DIR, "LOAD_LIBRARY_SEARCH_APPLICATION_DIR"},
    {LOAD_LIBRARY_SEARCH_USER_DIRS, "LOAD_LIBRARY_SEARCH_USER_DIRS"},
    {LOAD_LIBRARY_SEARCH_SYSTEM32, "LOAD_LIBRARY_SEARCH_SYSTEM32"},
    {LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, "LOAD_LIBRARY_SEARCH_DEFAULT_DIRS"},
};

}  // namespace

ProcessCallWatch::ProcessCallWatch() : watch_(kProcessCalls) {}

bool ProcessCallWatch::ClipboardLeftOpen() {
  std::lock_guard<std::mutex> guard(books().lock);
  return books().clipboard_opener == GetCurrentThreadId();
}

void ProcessCallWatch::CloseClipboardLeftOpen() {
  std::lock_guard<std::mutex> guard(books().lock);
  if (books().clipboard_opener != GetCurrentThreadId()) return;
  CloseClipboard();
  books().clipboard_opener = 0;
}

std::optional<DWORD> ProcessCallWatch::DefaultDllDirectories() {
  std::lock_guard<std::mutex> guard(books().lock);
  return books().default_directories;
}

std::vector<AddedDllDirectory> ProcessCallWatch::AddedDllDirectories() {
  std::lock_guard<std::mutex> guard(books().lock);
  return books().added;
}

bool ProcessCallWatch::RemoveAddedDllDirectory(DLL_DIRECTORY_COOKIE cookie) {
  if (!RemoveDllDirectory(cookie)) return false;
  Forget(cookie);
  return true;
}

// LOAD_LIBRARY_SEARCH_DEFAULT_DIRS is three of the others together: named as itself.
std::string DllSearchFlagsText(DWORD flags) {
  std::string names;
  DWORD left = flags;
  for (auto named = std::rbegin(kSearchFlags); named != std::rend(kSearchFlags); ++named) {
    if ((left & named->flag) != named->flag) continue;
    names = std::string(named->name) + (names.empty() ? "" : " | ") + names;
    left &= ~named->flag;
  }
  char number[16];
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(flags));
  return (names.empty() ? "" : names + " ") + "(" + number + ")";
}

}  // namespace vex
