// The calls through which a module changes what belongs to the whole process or to
// the desktop, where no reading afterwards can tell the module's doing from anyone
// else's: the clipboard it opens (the desktop's, which every process on it opens and
// closes), the default DLL directories it sets (Windows has no call that reads them)
// and the DLL directories it adds; and the thread-naming exception it raises, which
// only a debugger is meant to take. Its imports of those functions are watched and
// the books are kept of what succeeded, for one module at a time.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "harness/import_watch.h"

namespace vex {

struct AddedDllDirectory {
  DLL_DIRECTORY_COOKIE cookie;
  std::wstring path;
};

// The exception a debugger takes to name a thread. Its arguments are a
// THREADNAME_INFO: 0x1000, the name's address (ANSI), the thread's ID (-1: the
// calling thread), flags.
inline constexpr DWORD kThreadNamingCode = 0x406D1388;

// A thread-naming exception the module raised with nothing of its own to take it:
// no frame handler in its image (or in a C runtime DLL, whose handlers __try uses)
// on the chain, no vectored handler of its own.
struct UnguardedThreadName {
  std::string name;  // "<unreadable>" when it could not be read
  DWORD thread;
};

class ProcessCallWatch : public ModuleWatch {
 public:
  ProcessCallWatch();
  ProcessCallWatch(const ProcessCallWatch&) = delete;
  ProcessCallWatch& operator=(const ProcessCallWatch&) = delete;

  // As ImportWatch::Watch; one module at a time.
  bool Watch(HMODULE module) override;
  void ModuleUnloaded() override { watch_.ModuleUnloaded(); }

  // Whether an OpenClipboard of the module's on the calling thread succeeded and no
  // CloseClipboard of its own has succeeded since. The clipboard is open to one
  // thread at a time, so the module's own threads are told apart from its caller's.
  static bool ClipboardLeftOpen();
  // Closes the clipboard the module left open to the calling thread.
  static void CloseClipboardLeftOpen();

  // What the module's last SetDefaultDllDirectories that succeeded set, if it called
  // one.
  static std::optional<DWORD> DefaultDllDirectories();
  // The directories the module added and has not removed, oldest first.
  static std::vector<AddedDllDirectory> AddedDllDirectories();
  // Removes one of them for the module.
  static bool RemoveAddedDllDirectory(DLL_DIRECTORY_COOKIE cookie);

  // The thread names raised unguarded on the calling thread since the last call.
  // The system takes the exception on from there: under MinGW's thread library, as
  // zvhost is built, a vectored handler of that library's continues it.
  static std::vector<UnguardedThreadName> TakeUnguardedThreadNames();

 private:
  ImportWatch watch_;
};

// "LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS (0x00000C00)".
std::string DllSearchFlagsText(DWORD flags);

}  // namespace vex
