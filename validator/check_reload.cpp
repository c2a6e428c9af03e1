// The plug-in loaded, used and unloaded again and again in one process, as a host
// that reloads its plug-ins does: whatever a cycle leaves behind, the host keeps.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "harness/lasting_ledger.h"
#include "harness/process_resources.h"
#include "harness/scripted_host.h"
#include "harness/thread_census.h"
#include "validation/check_log.h"
#include "validation/check_process.h"
#include "validation/plugin_session.h"
#include "validator/checks.h"
#include "win/unique.h"

namespace vex::validate {
namespace {

constexpr int kWarmUpCycles = 2;
// The heap grows in steps that a few cycles cannot tell from a leak.
constexpr long long kMemorySlack = 64 * 1024;
constexpr long long kMemoryPerCycle = 4 * 1024;
constexpr long long kEventsPerCycle = 3;
// The last cycles also count the handles around an event (two counts a cycle, a
// few milliseconds each).
constexpr int kMeasuredCycles = 3;

struct Figures {
  std::vector<HANDLE> open;
  long long handles;
  long long free_tls_slots;
  long long free_fls_slots;
  long long committed;
  long long reserved;
};

// A thread left running keeps its stack: the unload check tells the thread, and its
// stack is no leak of the heap's.
Figures Measure() {
  std::vector<HANDLE> open = OpenHandles();
  const auto handles = static_cast<long long>(open.size());
  return {std::move(open),
          handles,
          static_cast<long long>(FreeTlsSlots()),
          static_cast<long long>(FreeFlsSlots()),
          static_cast<long long>(CommittedBytesBesideThreads()),
          static_cast<long long>(ReservedBytesBesideThreads())};
}

// The heap reserves a new segment now and then as it grows, a megabyte at once; a
// reservation the plug-in makes and never gives back shows in most cycles.
struct ReservedGrowth {
  long long last = -1;
  int cycles_grown = 0;
  void Note(long long reserved) {
    if (last >= 0 && reserved > last) ++cycles_grown;
    last = reserved;
  }
};
constexpr long long kReservedSlack = 256 * 1024;

// A statically linked GCC C++ runtime is told by the names it carries: libstdc++'s
// mangled type names. It keeps semaphores, a TLS slot and its emergency exception
// pool at every unload.
bool CarriesAStaticCxxRuntime(const std::wstring& plugin) {
  const unique_hfile file(
      CreateFileW(plugin.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  std::string bytes(static_cast<std::size_t>(GetFileSize(file.get(), nullptr)), '\0');
  DWORD got = 0;
  if (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) return false;
  bytes.resize(got);
  return bytes.find("St9bad_alloc") != std::string::npos || bytes.find("N9__gnu_cxx") != std::string::npos;
}

std::string CxxRuntimeNote(const CheckContext& context) {
  if (!CarriesAStaticCxxRuntime(context.plugin)) return "";
  return "; the plug-in carries a statically linked GCC C++ runtime (its image holds libstdc++'s type "
         "names), which keeps two semaphores, a TLS slot and its emergency exception pool at every unload "
         "unless given back: KIT.txt's section on C++ plug-ins shows the recipe";
}

// The handles one steady event leaves, measured around the second event of a
// cycle (the first may start what a load needs once).
struct EventHandles {
  long long least = -1;  // over the cycles measured: Wine opens one of its own now and then
  void Note(long long handles) { least = least < 0 ? handles : std::min(least, handles); }
};

// Downloads that report no speed (paused ones): a plug-in that reads the speed by a
// parser that throws, and catches, takes at that first throw what its runtime keeps
// for throwing (its exception pool, its unwinder's registrations), which a cycle of
// readable replies never shows.
ScriptedHost::Script NoSpeeds() {
  return [](const HostRequest& request) -> HostReply {
    if (request.action == L"GetDownloadIDsList") return {IdListReply(2)};
    if (request.action == L"GetDownloadInfoByID") return {L"<download><state>paused</state></download>"};
    return {L"OK"};
  };
}

// A failure the plug-in hands the host for a reply it cannot read is the interface's
// way; a crash there is the escapes check's to judge.
class CrashWithoutSpeeds : public CheckSkipped {
 public:
  using CheckSkipped::CheckSkipped;
};

void RaiseEventWithoutSpeeds(ProbedPlugin& plugin, IZVAddIn* object, ScriptedHost& host) {
  host.ReplyWith(NoSpeeds());
  const CrashesJudgedBy escapes("escapes");
  std::uintptr_t untouched = 0;
  const CallResult call = plugin.CallWithResult(&untouched, object, kHandleEvent, {0, 0});
  if (call.escape && (call.escape->kind == Escape::kLanguage || call.escape->kind == Escape::kHardware))
    throw CrashWithoutSpeeds("HandleEvent let out " + call.escape->description +
                             " at replies without a speed (the escapes check judges that)");
}

// Why FreeLibrary left the module loaded, where the plug-in's own calls tell it.
std::string WhyItStays(const std::vector<LastingObject>& left, HMODULE module) {
  for (const LastingObject& taken : left) {
    if (taken.kind != LastingKind::kModule || taken.handle != reinterpret_cast<std::uintptr_t>(module))
      continue;
    return taken.pinned
               ? " (it pinned itself: " + std::string(taken.made_by) + " with GET_MODULE_HANDLE_EX_FLAG_PIN)"
               : " (it loaded itself again: " + std::string(taken.made_by) + " without FreeLibrary)";
  }
  return "";
}

// The fiber-local storage slots the plug-in took and never freed whose callback is
// its own: the system calls it at every thread's exit, in the image that is gone.
std::vector<std::string> FiberCallbacksLeft(const std::vector<LastingObject>& left,
                                            const UnloadedImage& image) {
  std::vector<std::string> places;
  for (const LastingObject& slot : left) {
    if (slot.kind == LastingKind::kFiberSlot && image.range().Holds(slot.procedure))
      places.push_back(image.Where(slot.procedure));
  }
  return places;
}

// Load, the identity, attach, an event whose replies have no speed (read while the
// plug-in judges its downloads, before it pauses them), a slow and a fast event,
// detach, release, unload. Returns where the callbacks of the FLS slots it left are.
std::vector<std::string> Cycle(const CheckContext& context, EventHandles* per_event) {
  ScriptedHost host;  // trusting: it neither logs nor checks
  LastingLedger lasting;
  ProbedPlugin plugin(context.plugin, false, {&lasting});
  const UnloadedImage image(RangeOf(plugin.module()));
  {
    PluginSession session(plugin);
    IZVAddIn* const object = session.object();
    ReadIdentity(plugin, object);
    session.Attach(host);
    RaiseEventWithoutSpeeds(plugin, object, host);
    host.ServeSpeeds({300, 200});
    RaiseEvent(plugin, object);
    host.ServeSpeeds({4000, 3000});
    const long long before = per_event ? static_cast<long long>(OpenHandleCount()) : 0;
    RaiseEvent(plugin, object);
    if (per_event) per_event->Note(static_cast<long long>(OpenHandleCount()) - before);
    session.Detach();
    session.Release();
  }
  const HMODULE module = plugin.module();
  if (!plugin.Unload())
    throw CheckFailure("the module stays loaded after FreeLibrary" + WhyItStays(lasting.Live(), module) +
                       ", so a host cannot unload it; a plug-in takes no lasting reference to its own "
                       "module: no GET_MODULE_HANDLE_EX_FLAG_PIN, and a FreeLibrary for every LoadLibrary "
                       "of its own file");
  return FiberCallbacksLeft(lasting.Live(), image);
}

std::string FiberCallbackNote(const std::vector<std::string>& places) {
  if (places.empty()) return "";
  std::string at;
  for (const std::string& place : places) at += (at.empty() ? "" : ", ") + place;
  return "; the slot's callback is the plug-in's (at " + at +
         "): the system calls it at every thread's exit, and at FlsFree, in the unloaded image, and the "
         "host crashes as its threads end; FlsFree the slot at DLL_PROCESS_DETACH";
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
  std::vector<std::string> fiber_callbacks;
  ReservedGrowth reserved_growth;
  reserved_growth.Note(before.reserved);
  for (int i = 0; i < context.cycles; ++i) {
    try {
      fiber_callbacks = Cycle(context, i >= context.cycles - kMeasuredCycles ? &per_event : nullptr);
      reserved_growth.Note(static_cast<long long>(ReservedBytesBesideThreads()));
    } catch (const CrashWithoutSpeeds&) {
      throw;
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
  const long long fiber_slots = before.free_fls_slots - after.free_fls_slots;
  const long long memory = after.committed - before.committed;
  const long long reserved = after.reserved - before.reserved;
  const std::string figures = PerCycle(handles, cycles, "handles") + ", " +
                              PerCycle(slots, cycles, "TLS slots") + ", " +
                              PerCycle(memory / 1024, cycles, "KiB") + " a cycle";
  const std::string fiber_figure = PerCycle(fiber_slots, cycles, "FLS slots") + " a cycle";
  const std::string reserved_figure = PerCycle(reserved / 1024, cycles, "KiB of address space reserved") +
                                      " a cycle, grown in " + std::to_string(reserved_growth.cycles_grown) +
                                      " of " + std::to_string(cycles) + " cycles";
  const std::string more_figures = fiber_figure + ", " + reserved_figure;
  const std::string kinds = NewHandleKinds(before.open, after.open);
  Log().Line(std::to_string(cycles) + " cycles after " + std::to_string(kWarmUpCycles) +
             " to warm up: " + figures + "; " + more_figures +
             (kinds.empty() ? "" : "; the handles open now that were not before: " + kinds));
  // A static C++ runtime's leftovers have one mend, whichever of them is told.
  const std::string runtime = CxxRuntimeNote(context);
  const auto mend = [&runtime](const char* own) {
    return runtime.empty() ? std::string("; ") + own : runtime;
  };
  // Wine opens a handle of its own now and then; a leak shows in most cycles.
  if (2 * handles >= cycles && handles > 1)
    findings.Add("each cycle leaves handles behind: " + figures + (kinds.empty() ? "" : " (" + kinds + ")") +
                 mend("a host that reloads its plug-ins runs out of handles; close what the plug-in opened "
                      "(CloseHandle) by its last Release or DllMain's DLL_PROCESS_DETACH"));
  if (2 * slots >= cycles && slots > 1)
    findings.Add("each cycle takes a TLS slot for good: " + figures +
                 mend("a process has 1088 of them; TlsFree at DLL_PROCESS_DETACH the slot TlsAlloc took"));
  if (2 * fiber_slots >= cycles && fiber_slots > 1)
    findings.Add(
        "each cycle takes a fiber-local storage slot for good (FlsAlloc without FlsFree): " + fiber_figure +
        (fiber_callbacks.empty()
             ? "; a process has few of them; FlsFree at DLL_PROCESS_DETACH the slot FlsAlloc took"
             : FiberCallbackNote(fiber_callbacks)));
  if (memory > kMemorySlack + kMemoryPerCycle * cycles)
    findings.Add("each cycle leaves memory behind: " + figures +
                 mend("free by the last Release or at DLL_PROCESS_DETACH what the plug-in allocated"));
  if (2 * reserved_growth.cycles_grown >= cycles && reserved > kReservedSlack)
    findings.Add(
        "each cycle leaves address space reserved (VirtualAlloc without VirtualFree): " + reserved_figure +
        "; a host that reloads its plug-ins runs out of its 2 GiB; VirtualFree (MEM_RELEASE) at "
        "DLL_PROCESS_DETACH what the plug-in reserved");
  char note[160];
  std::snprintf(note, sizeof note, "%d cycles of %.0f ms: ", cycles,
                static_cast<double>(GetTickCount64() - started) / cycles);
  return findings.Verdict(note + figures);
}

}  // namespace vex::validate
