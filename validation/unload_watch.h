// FreeLibrary under a watch. The loader holds its lock while the plug-in's DllMain
// runs, so a DllMain that waits for a thread of its own (which needs that lock to
// end) never returns, and neither does FreeLibrary. The watch ends the check's
// process then, with a verdict that says so: the unload check fails; any other
// check, which needs the plug-in unloaded for its own verdict, is skipped.
#pragma once

namespace vex::validate {

// FreeLibrary may take a third of the check's time, at most 10 s: a DllMain that
// takes longer at unload is one that does not return. Whether running over fails
// the check, or skips it.
void WatchUnloads(int check_seconds, bool hang_fails);

// Arms the watch for the scope of one FreeLibrary.
class UnloadWatch {
 public:
  UnloadWatch();
  ~UnloadWatch();
  UnloadWatch(const UnloadWatch&) = delete;
  UnloadWatch& operator=(const UnloadWatch&) = delete;
};

}  // namespace vex::validate
