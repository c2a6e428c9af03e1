// The plug-in loaded, used and unloaded again and again in one process, as a host
// that reloads its plug-ins does: whatever a cycle leaves behind, the host keeps.
#include <algorithm>
#include <cstdio>

#include "harness/process_resources.h"
#include "harness/scripted_host.h"
#include "validation/check_log.h"
#include "validation/plugin_session.h"
#include "validator/checks.h"
#include "win/unique.h"

namespace vex::validate {
namespace {

constexpr int kWarmUpCycles = 2;
// The heap grows in steps that a few cycles cannot tell from a leak.
constexpr long long kMemorySlack = 64 * 1024;
constexpr long long kMemoryPerCycle = 4 * 1024;
constexpr long long kEventsPerCycle = 2;
// The last cycles also count the handles around an event (two counts a cycle, a
// few milliseconds each).
constexpr int kMeasuredCycles = 3;

struct Figures {
  long long handles;
  long long free_tls_slots;
  long long committed;
};

// A thread left running keeps its stack: the unload check tells the thread, and its
// stack is no leak of the heap's.
Figures Measure() {
  return {static_cast<long long>(OpenHandleCount()), static_cast<long long>(FreeTlsSlots()),
          static_cast<long long>(CommittedBytesBesideThreads())};
}

// The handles one steady event leaves, measured around the second event of a
// cycle (the first may start what a load needs once).
struct EventHandles {
  long long least = -1;  // over the cycles measured: Wine opens one of its own now and then
  void Note(long long handles) { least = least < 0 ? handles : std::min(least, handles); }
};

// Load, the identity, attach, a slow and a fast event, detach, release, unload.
void Cycle(const CheckContext& context, EventHandles* per_event) {
  ScriptedHost host;  // trusting: it neither logs nor checks
  {
    ProbedPlugin plugin(context.plugin, false);
    PluginSession session(plugin);
    IZVAddIn* const object = session.object();
    ReadIdentity(plugin, object);
    session.Attach(host);
    host.ServeSpeeds({300, 200});
    RaiseEvent(plugin, object);
    host.ServeSpeeds({4000, 3000});
    const long long before = per_event ? static_cast<long long>(OpenHandleCount()) : 0;
    RaiseEvent(plugin, object);
    if (per_event) per_event->Note(static_cast<long long>(OpenHandleCount()) - before);
    session.Detach();
    session.Release();
    if (!plugin.Unload())
      throw CheckFailure("the module stays loaded after FreeLibrary, so a host cannot unload it");
  }
}

std::string PerCycle(long long total, int cycles, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%+.1f %s", static_cast<double>(total) / cycles, unit);
  return text;
}

}  // namespace

Outcome CheckReload(const CheckContext& context) {
  Findings findings;
  for (int i = 0; i < kWarmUpCycles; ++i) Cycle(context, nullptr);
  const Figures before = Measure();
  const ULONGLONG started = GetTickCount64();
  EventHandles per_event;
  for (int i = 0; i < context.cycles; ++i) {
    try {
      Cycle(context, i >= context.cycles - kMeasuredCycles ? &per_event : nullptr);
    } catch (const CheckSkipped& no_load) {
      // It loaded before: what stops it now, the earlier cycles left behind.
      throw CheckFailure("cycle " + std::to_string(kWarmUpCycles + i + 1) + ": " + no_load.what());
    }
  }
  const Figures after = Measure();
  const int cycles = context.cycles;
  // What its events leave, cycle after cycle, is the soak check's to tell.
  const long long handles =
      after.handles - before.handles - kEventsPerCycle * std::max(0LL, per_event.least) * cycles;
  const long long slots = before.free_tls_slots - after.free_tls_slots;
  const long long memory = after.committed - before.committed;
  const std::string figures = PerCycle(handles, cycles, "handles") + ", " +
                              PerCycle(slots, cycles, "TLS slots") + ", " +
                              PerCycle(memory / 1024, cycles, "KiB") + " a cycle";
  Log().Line(std::to_string(cycles) + " cycles after " + std::to_string(kWarmUpCycles) +
             " to warm up: " + figures);
  // Wine opens a handle of its own now and then; a leak shows in most cycles.
  if (2 * handles >= cycles && handles > 1) findings.Add("each cycle leaves handles behind: " + figures);
  if (2 * slots >= cycles && slots > 1) findings.Add("each cycle takes a TLS slot for good: " + figures);
  if (memory > kMemorySlack + kMemoryPerCycle * cycles)
    findings.Add("each cycle leaves memory behind: " + figures);
  char note[160];
  std::snprintf(note, sizeof note, "%d cycles of %.0f ms: ", cycles,
                static_cast<double>(GetTickCount64() - started) / cycles);
  return findings.Verdict(note + figures);
}

}  // namespace vex::validate
