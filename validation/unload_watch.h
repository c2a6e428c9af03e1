// FreeLibrary under a watch. The loader holds its lock while the plug-in's DllMain
// runs, so a DllMain that waits for a thread of its own (which needs that lock to
// end) never returns, and neither does FreeLibrary. The watch ends the check's
// process then, with a verdict that says so: the unload check fails; any other
// check, which needs the plug-in unloaded for its own verdict, is skipped.
//
// The watch also keeps knowing the plug-in's image after FreeLibrary: what runs there
// later (a timer, a thread, a window procedure it left) crashes in no module, and a
// crash report of any check names the plug-in for it.
#pragma once

#include <windows.h>

#include <string>

namespace vex::validate {

// FreeLibrary may take a third of the check's time, at most 10 s: a DllMain that
// takes longer at unload is one that does not return. Whether running over fails
// the check, or skips it.
void WatchUnloads(int check_seconds, bool hang_fails);

// The plug-in as it has just been loaded: its image, and the file's name.
void KnowPluginImage(HMODULE module);
// The plug-in's module while it is loaded; null before and after.
HMODULE LoadedPlugin();
// Where an address lies, as a crash report says it: "subject.dll+0x1234", and
// "subject.dll+0x1234 (unloaded)" in the image of a plug-in FreeLibrary took away.
std::string WhereInProcess(const void* address);

// Arms the watch for the scope of one FreeLibrary of the plug-in's module.
class UnloadWatch {
 public:
  explicit UnloadWatch(HMODULE module);
  ~UnloadWatch();
  UnloadWatch(const UnloadWatch&) = delete;
  UnloadWatch& operator=(const UnloadWatch&) = delete;
};

}  // namespace vex::validate
