// Loads a DLL so that whoever watches it can patch its imports before any of its
// code runs: after the loader has bound the imports, before the entry point
// (DllMain) is called. A plug-in that looks functions up in DllMain keeps what it
// found there for good, so a watch put in place after LoadLibrary returns comes too
// late for it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace vex {

struct EarlyLoad {
  HMODULE module = nullptr;   // null when the load failed
  DWORD error = 0;            // GetLastError of a failed load
  bool before_entry = false;  // `ready` took the module before its entry point ran
};

// Returns whether it could take the module as it is now: false while its imports
// are not bound yet, which a loader that tells of a module that early leaves them.
using ModuleReady = std::function<bool(HMODULE module)>;

// LoadLibraryExW(path, nullptr, flags), with `ready` called on the module from the
// loader's notice that the module is loaded, under the loader's lock (so `ready`
// loads nothing). When no notice comes in time (the module was loaded before, the
// system sends none) or `ready` declined it, `ready` is called once the load has
// returned, and before_entry says so.
EarlyLoad LoadBeforeEntry(const std::wstring& path, DWORD flags, const ModuleReady& ready);

}  // namespace vex
