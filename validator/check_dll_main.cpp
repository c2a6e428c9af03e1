// DllMain runs under the loader's lock: while it runs, every other thread of the
// process that loads or unloads a DLL, starts or ends a thread, or asks for a module's
// name waits for it, the host's window thread among them. One that sleeps, waits for
// a service or for a thread (which cannot end while the lock is held) holds them all.
// LoadLibrary and FreeLibrary are timed whole, the loader's own work in them: a
// correct DLL's takes milliseconds. The DLLs it imports are loaded first and held, as
// a host has them loaded already (a first load of the common controls takes Wine
// tens of milliseconds, none of them the plug-in's). A time above the warning is
// taken again a second later, and the faster of the two judged, so that a moment the
// machine was busy is not the plug-in's.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "harness/pe_image.h"
#include "validation/check_log.h"
#include "validator/checks.h"
#include "win/unique.h"

namespace vex::validate {
namespace {

constexpr double kLimitSeconds = 1.0;
constexpr double kNoticedSeconds = 0.1;

struct LoaderTimes {
  double load = 0;
  double unload = 0;
};

LoaderTimes LoadAndUnload(const CheckContext& context) {
  ProbedPlugin plugin(context.plugin, false);
  const double load = plugin.load_seconds();
  plugin.Unload();
  Log().Line("LoadLibrary took " + std::to_string(load) + " s, FreeLibrary " +
             std::to_string(plugin.unload_seconds()) + " s");
  return {load, plugin.unload_seconds()};
}

std::vector<unique_hmodule> LoadImportsOf(const CheckContext& context) {
  std::vector<unique_hmodule> held;
  ProbedPlugin plugin(context.plugin, false);
  for (const ImportedModule& imported : PeImage(plugin.module()).Imports()) {
    if (HMODULE module = LoadLibraryA(imported.name)) held.emplace_back(module);
  }
  Log().Line("the " + std::to_string(held.size()) + " DLLs it imports loaded and held");
  return held;
}

constexpr DWORD kPauseBeforeAgain = 1000;

LoaderTimes FasterOfTwo(const CheckContext& context) {
  const LoaderTimes first = LoadAndUnload(context);
  if (std::max(first.load, first.unload) <= kNoticedSeconds) return first;
  Sleep(kPauseBeforeAgain);
  const LoaderTimes again = LoadAndUnload(context);
  return {std::min(first.load, again.load), std::min(first.unload, again.unload)};
}

std::string Time(double seconds) {
  char text[32];
  if (seconds >= 1)
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  else
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1000);
  return text;
}

// "DllMain took 2.00 s at load (LoadLibrary, its constructors and DllMain, the
// faster of two tries a second apart)".
std::string Took(const char* when, const char* call, const char* runs, double seconds) {
  return std::string("DllMain took ") + Time(seconds) + " " + when + " (" + call + ", its " + runs +
         " and DllMain, the faster of two tries a second apart)";
}

const char* kHeldLock =
    "it runs under the loader's lock, and every thread of the host that loads or unloads a DLL or starts or "
    "ends a thread waits for it";
const char* kLoadMend =
    "do the work at the first call into the plug-in, or on a thread DllMain starts and does "
    "not wait for";
const char* kUnloadMend =
    "end the plug-in's work at DetachHost or its last Release; never sleep or wait for a "
    "thread in DllMain";

}  // namespace

Outcome CheckDllMain(const CheckContext& context) {
  const std::vector<unique_hmodule> imports = LoadImportsOf(context);
  const LoaderTimes times = FasterOfTwo(context);
  Findings findings;
  std::string warnings;
  const struct {
    const char* when;
    const char* call;
    const char* runs;
    double seconds;
    const char* mend;
  } stages[] = {{"at load", "LoadLibrary", "constructors", times.load, kLoadMend},
                {"at unload", "FreeLibrary", "destructors", times.unload, kUnloadMend}};
  for (const auto& stage : stages) {
    const std::string took = Took(stage.when, stage.call, stage.runs, stage.seconds);
    if (stage.seconds > kLimitSeconds) {
      findings.Add(took + ", more than the limit of 1 s: " + kHeldLock + "; " + stage.mend, Severity::kHarm);
    } else if (stage.seconds > kNoticedSeconds) {
      warnings += (warnings.empty() ? "warning: " : "; ") + took + ", more than 100 ms: " + kHeldLock + "; " +
                  stage.mend;
    }
  }
  const std::string figures = "LoadLibrary " + Time(times.load) + ", FreeLibrary " + Time(times.unload);
  return findings.Verdict(warnings.empty() ? figures : warnings);
}

}  // namespace vex::validate
