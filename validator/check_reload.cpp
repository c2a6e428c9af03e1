// The plug-in loaded, used and unloaded again and again in one process, as a host
// that reloads its plug-ins does: whatever a cycle leaves behind, the host keeps.
#include <cstdio>

#include "harness/process_resources.h"
#include "validator/check_log.h"
#include "validator/checking_host.h"
#include "validator/checks.h"
#include "win/unique.h"

namespace vex::validate {
namespace {

constexpr int kWarmUpCycles = 2;
// The heap grows in steps that a few cycles cannot tell from a leak.
constexpr long long kMemorySlack = 64 * 1024;
constexpr long long kMemoryPerCycle = 4 * 1024;

struct Figures {
  long long handles;
  long long free_tls_slots;
  long long threads;
  long long committed;
};

Figures Measure() {
  return {static_cast<long long>(OpenHandleCount()), static_cast<long long>(FreeTlsSlots()),
          static_cast<long long>(ThreadCount()), static_cast<long long>(CommittedPrivateBytes())};
}

// Load, the identity, attach, a slow and a fast event, detach, release, unload.
void Cycle(const CheckContext& context, long long threads_before, Findings& findings) {
  ScriptedHost host;  // trusting: it neither logs nor checks
  {
    ProbedPlugin plugin(context.plugin, false);
    IZVAddIn* object = plugin.NewObject();
    const unique_bstr language(SysAllocString(L"english"));
    for (const int slot : kTextSlots) {
      unique_bstr text;
      ExpectNoEscape(slot == kReportDescription
                         ? plugin.CallWithResult(text.address(), object, slot, {Arg(language.get())})
                         : plugin.CallWithResult(text.address(), object, slot),
                     kSlots[slot].name);
    }
    ExpectNoEscape(plugin.Call(object, kAttachHost, {Arg(host.get())}), "AttachHost");
    for (const std::vector<std::int64_t>& speeds : {std::vector<std::int64_t>{300, 200}, {4000, 3000}}) {
      host.ServeSpeeds(speeds);
      RaiseEvent(plugin, object);
    }
    ExpectNoEscape(plugin.Call(object, kDetachHost), "DetachHost");
    plugin.ReleaseObject(object);
    if (!plugin.Unload())
      throw CheckFailure("the module stays loaded after FreeLibrary, so a host cannot unload it");
  }
  if (static_cast<long long>(ThreadCount()) > threads_before)
    findings.Add("a thread the plug-in started is still running after it was unloaded");
}

std::string PerCycle(long long total, int cycles, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%+.1f %s", static_cast<double>(total) / cycles, unit);
  return text;
}

}  // namespace

Outcome CheckReload(const CheckContext& context) {
  Findings findings;
  const long long threads_before = static_cast<long long>(ThreadCount());
  for (int i = 0; i < kWarmUpCycles && findings.empty(); ++i) Cycle(context, threads_before, findings);
  const Figures before = Measure();
  const ULONGLONG started = GetTickCount64();
  int cycles = 0;  // measured, which a finding may cut short
  for (; cycles < context.cycles && findings.empty(); ++cycles) {
    try {
      Cycle(context, threads_before, findings);
    } catch (const CheckSkipped& no_load) {
      // It loaded before: what stops it now, the earlier cycles left behind.
      throw CheckFailure("cycle " + std::to_string(kWarmUpCycles + cycles + 1) + ": " + no_load.what());
    }
  }
  if (cycles == 0) return findings.Verdict();
  const Figures after = Measure();
  const long long handles = after.handles - before.handles;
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
