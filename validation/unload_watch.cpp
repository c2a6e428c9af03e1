#include "validation/unload_watch.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "harness/exit_status.h"
#include "validation/check_protocol.h"
#include "win/unique.h"

namespace vex::validate {
namespace {

struct Watch {
  int seconds = 10;
  bool hang_fails = false;
  unique_handle armed{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  unique_handle returned{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  unique_handle ready{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  bool started = false;
};

Watch& watch() {
  static Watch w;
  return w;
}

void TellTheHang(const Watch& w) {
  const std::string seen =
      "FreeLibrary did not return within " + std::to_string(w.seconds) + " s: it hangs in DllMain at unload";
  WriteVerdict(
      w.hang_fails
          ? Outcome{Outcome::kFail, seen +
                                        ", and so does every host that unloads it; DllMain runs under the "
                                        "loader's lock, where no thread can end and none that loads a DLL "
                                        "can go on, so end the plug-in's threads and waits at DetachHost or "
                                        "the last Release, never in DllMain"}
          : Outcome{Outcome::kSkip, seen + " (the unload check tells), and this check needs it unloaded"});
  TerminateProcess(GetCurrentProcess(), kExitHung);
}

// Started before the first FreeLibrary, so that it is past the loader's lock by
// the time a DllMain may hold it for good.
DWORD WINAPI Watcher(void*) {
  Watch& w = watch();
  SetEvent(w.ready.get());
  for (;;) {
    WaitForSingleObject(w.armed.get(), INFINITE);
    if (WaitForSingleObject(w.returned.get(), static_cast<DWORD>(w.seconds) * 1000) == WAIT_TIMEOUT)
      TellTheHang(w);
  }
}

void StartWatcher(Watch& w) {
  if (w.started) return;
  const unique_handle thread(CreateThread(nullptr, 0, Watcher, nullptr, 0, nullptr));
  if (thread) WaitForSingleObject(w.ready.get(), INFINITE);
  w.started = static_cast<bool>(thread);
}

}  // namespace

void WatchUnloads(int check_seconds, bool hang_fails) {
  watch().seconds = std::max(1, std::min(10, check_seconds / 3));
  watch().hang_fails = hang_fails;
}

UnloadWatch::UnloadWatch() {
  Watch& w = watch();
  StartWatcher(w);
  SetEvent(w.armed.get());
}

UnloadWatch::~UnloadWatch() {
  SetEvent(watch().returned.get());
}

}  // namespace vex::validate
