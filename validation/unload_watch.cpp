/*
 * Puts a time limit on FreeLibrary and remembers the plug-in's images, loaded or gone. The guard's
 * constructor records the module, starts the watcher thread if it is not yet running, and arms it;
 * the destructor signals the return and asks the system whether the module is still there. If the
 * return is not signalled in time, the watcher writes the verdict and ends the process. The list
 * of images lets an address be named after its module has left.
 */
#include "validation/unload_watch.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "harness/exit_status.h"
#include "harness/system_text.h"
#include "harness/thread_census.h"
#include "validation/check_protocol.h"
#include "validation/log_text.h"
#include "win/unique.h"

namespace vex::validate {
namespace {

struct Watch {
  int seconds = 10;
  bool hang_fails = false;
  // These two are auto-reset: the wait each one ends also clears it, so the watcher finds both
  // unsignalled when it goes round for the next unload.
  unique_handle armed{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  unique_handle returned{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  unique_handle ready{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  bool started = false;
  // The guard stores nothing itself and finds its image through this field, so only one guard may
  // live at a time: a nested one would overwrite it.
  HMODULE unloading = nullptr;
};

// One image of the plug-in's, loaded or gone. A check may load it more than once,
// at another address each time.
struct PluginImage {
  ImageRange range;
  std::string name;
  bool loaded;
};

std::vector<PluginImage>& images() {
  static std::vector<PluginImage> known;
  return known;
}

bool IsModuleAt(std::uintptr_t base) {
  HMODULE module = nullptr;
  // The lookup accepts any address inside a module, so the base is compared too; otherwise another
  // DLL that merely covers the old address would pass for the plug-in. The reference count stays
  // unchanged, or asking would itself keep the module loaded.
  return GetModuleHandleExW(
             GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
             reinterpret_cast<LPCWSTR>(base), &module) &&
         reinterpret_cast<std::uintptr_t>(module) == base;
}

std::string FileNameOf(HMODULE module) {
  wchar_t path[MAX_PATH];
  const std::wstring full(path, GetModuleFileNameW(module, path, MAX_PATH));
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // kept.
  return Utf8(full.substr(full.find_last_of(L"\\/") + 1));
}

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
  // ExitProcess would need the loader's lock, which the hanging DllMain still holds;
  // TerminateProcess does without it. Nothing of this process runs afterwards, so the verdict has
  // to be written first.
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
  // If the thread could not be created nobody would signal ready, so there is no wait, and started
  // stays false: the next unload tries again.
  if (thread) WaitForSingleObject(w.ready.get(), INFINITE);
  w.started = static_cast<bool>(thread);
}

}  // namespace

void WatchUnloads(int check_seconds, bool hang_fails) {
  // A check of 24 s gives 8 s, one of 60 s is held to 10, and one of 2 s, whose third is 0, gets
  // 1.
  watch().seconds = std::max(1, std::min(10, check_seconds / 3));
  watch().hang_fails = hang_fails;
}

void KnowPluginImage(HMODULE module) {
  const ImageRange range = RangeOf(module);
  std::vector<PluginImage>& known = images();
  // An image that overlaps the new one is gone, whatever became of it.
  known.erase(std::remove_if(known.begin(), known.end(),
                             [&](const PluginImage& image) {
                               // Both comparisons are strict: an image that ends at 0x10005000 and
                               // one that begins there do not overlap, and both stay known.
                               return image.range.begin < range.end && range.begin < image.range.end;
                             }),
              known.end());
  known.push_back({range, FileNameOf(module), true});
}

HMODULE LoadedPlugin() {
  for (const PluginImage& image : images()) {
    if (image.loaded) return reinterpret_cast<HMODULE>(image.range.begin);
  }
  return nullptr;
}

// A module loaded since at those addresses is what lies there now.
std::string WhereInProcess(const void* address) {
  const std::string where = WhereIs(address);
  // Text equal to the bare hexadecimal address is taken to mean that no module was found there;
  // any other answer stands.
  if (where != Hex(address)) return where;
  for (const PluginImage& image : images()) {
    if (image.loaded || !image.range.Holds(address)) continue;
    char offset[16];
    std::snprintf(offset, sizeof offset, "+0x%X",
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address) - image.range.begin));
    return image.name + offset + " (unloaded)";
  }
  return where;
}

UnloadWatch::UnloadWatch(HMODULE module) {
  Watch& w = watch();
  w.unloading = module;
  StartWatcher(w);
  SetEvent(w.armed.get());
}

UnloadWatch::~UnloadWatch() {
  Watch& w = watch();
  SetEvent(w.returned.get());
  const auto base = reinterpret_cast<std::uintptr_t>(w.unloading);
  for (PluginImage& image : images()) {
    // FreeLibrary only lowers a count, and the module stays while another reference holds it, so
    // the system is asked instead of the image being marked gone.
    if (image.range.begin == base) image.loaded = IsModuleAt(base);
  }
  w.unloading = nullptr;
}

}  // namespace vex::validate
