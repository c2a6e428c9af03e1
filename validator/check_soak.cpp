// Many events in one session, as a host that runs for days raises them: whatever
// one event leaves behind, the host keeps, event after event. The objects the
// plug-in makes through its imports are booked one by one (Wine's GetGuiResources
// counts nothing); the process's handles and committed memory are counted whole.
//
// Threads the plug-in starts (or the system's pool starts for it) are the unload
// check's: their stacks are not counted as memory here.
//
// A plug-in may grow once (a cache, a first window, the system's own first use of a
// font), so the soak warms up first and then judges the whole run: counts taken at
// twenty points, their growth fitted by least squares, and the growth seen in each
// third of the run. A leak at any period (every event, every tenth, every 64th) grows
// in every third and fits a steady slope; a cache made once grows in one third alone.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "harness/object_ledger.h"
#include "harness/process_resources.h"
#include "harness/scripted_host.h"
#include "validation/check_log.h"
#include "validation/plugin_session.h"
#include "validator/checks.h"
#include "validator/growth.h"

namespace vex::validate {
namespace {

constexpr int kWarmUpEvents = 20;
constexpr int kSamples = 20;  // after the warm-up, one every events / kSamples
constexpr int kParts = 3;     // a leak grows in every one of them
// The plug-in's own objects are booked one by one: what grows steadily by this many
// over the run, in every part of it, is a leak, whatever its period.
constexpr double kLeastLeakedObjects = 3;
// The process's handle table has visitors of Wine's own: a leak of handles must also
// come at one event in 32 at least.
constexpr int kEventsPerLeakedHandle = 32;
// Heaps grow in steps, and the validator's own books move a little.
constexpr long long kMemorySlack = 64 * 1024;
constexpr long long kMemoryPerEvent = 1024;

// The events cycle through downloads fast and slow, one and none, so that a plug-in
// goes through what it does when it stops and starts them.
const std::vector<std::int64_t> kSpeeds[] = {
    {4000, 3000, 2000}, {300, 200, 100}, {300, 200, 100}, {9000}, {}, {4000, 3000, 2000},
};

struct Sample {
  int raised;  // events before it, the warm-up's included
  ObjectCounts objects;
  std::vector<HANDLE> handles;
  long long committed;
};

Sample Take(const ObjectLedger& ledger, int raised) {
  return {raised, ledger.Counts(), OpenHandles(), static_cast<long long>(CommittedBytesBesideThreads())};
}

void RaiseEvents(ProbedPlugin& plugin, IZVAddIn* object, ScriptedHost& host, int count, int& raised) {
  for (int i = 0; i < count; ++i, ++raised) {
    host.ServeSpeeds(kSpeeds[raised % std::size(kSpeeds)]);
    host.BeginEvent();
    RaiseEvent(plugin, object);
    host.Forget();  // the host keeps no history: its memory stays flat
  }
}

std::string PerEvent(double total, int events) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.2f", total / events);
  return text;
}

// One figure of every sample, as the regression takes it.
template <typename Figure>
std::vector<GrowthPoint> PointsOf(const std::vector<Sample>& samples, Figure figure) {
  std::vector<GrowthPoint> points;
  for (const Sample& s : samples) points.push_back({s.raised, static_cast<long long>(figure(s))});
  return points;
}

template <typename Figure>
std::vector<long long> GrowthByPart(const std::vector<Sample>& samples, Figure figure) {
  return GrowthByPart(PointsOf(samples, figure), kParts);
}

template <typename Figure>
double SlopePerEvent(const std::vector<Sample>& samples, Figure figure) {
  return SlopePerEvent(PointsOf(samples, figure));
}

// "each event leaves a font behind: +1.00 fonts per event" or, for a slower leak,
// "one event in 10 leaves a font behind: +0.10 fonts per event"; `more` follows the
// kind's count.
std::string LeakRate(const char* kind, const char* kinds, double per_event, const std::string& more = "") {
  const std::string rate = PerEvent(per_event, 1) + " " + kinds + more + " per event";
  if (per_event >= 0.9) return "each event leaves a " + std::string(kind) + " behind: " + rate;
  return "one event in " + std::to_string(static_cast<long>(std::lround(1 / per_event))) + " leaves a " +
         kind + " behind: " + rate;
}

template <typename Figure>
bool Leaks(const std::vector<Sample>& samples, Figure figure, double least_per_event, double least) {
  return GrowsSteadily(PointsOf(samples, figure), kParts, least_per_event, least);
}

const char* const kGiveBack =
    "give back before the event returns what it made (free, DeleteObject, ReleaseDC, CloseHandle), or make "
    "it once and keep it";

void JudgeObjects(const std::vector<Sample>& samples, const ObjectLedger& ledger, int events,
                  Findings& findings) {
  for (std::size_t k = 0; k < kObjectKinds; ++k) {
    const auto kind = static_cast<ObjectKind>(k);
    const auto objects = [k](const Sample& s) { return static_cast<long long>(s.objects[k].objects); };
    const auto bytes = [k](const Sample& s) { return static_cast<long long>(s.objects[k].bytes); };
    const long long grown = objects(samples.back()) - objects(samples.front());
    if (Leaks(samples, objects, 0, kLeastLeakedObjects)) {
      const std::string more =
          kind == ObjectKind::kHeapBlock ? " (" + PerEvent(SlopePerEvent(samples, bytes), 1) + " bytes)" : "";
      findings.Add(
          LeakRate(ObjectKindName(kind), ObjectKindName(kind, true), SlopePerEvent(samples, objects), more) +
          " over " + std::to_string(events) + " events, made by " + NewestMadeBy(ledger, kind) +
          " and never given back (+" + std::to_string(grown) +
          " in all, growing in every third of the run); a host raises events for as long as it runs, so " +
          kGiveBack);
    } else if (kind == ObjectKind::kHeapBlock && Leaks(samples, bytes, 16, 0)) {
      findings.Add("each event grows the plug-in's heap blocks by " +
                   PerEvent(SlopePerEvent(samples, bytes), 1) + " bytes over " + std::to_string(events) +
                   " events, the blocks no more in number; a host raises events for as long as it runs, so a "
                   "buffer that grows at every event needs a bound");
    }
  }
}

void JudgeProcess(const std::vector<Sample>& samples, int events, Findings& findings) {
  const auto handles = [](const Sample& s) { return static_cast<long long>(s.handles.size()); };
  if (Leaks(samples, handles, 1.0 / kEventsPerLeakedHandle, kLeastLeakedObjects)) {
    findings.Add(LeakRate("kernel handle", "handles", SlopePerEvent(samples, handles)) + " over " +
                 std::to_string(events) + " events (" +
                 NewHandleKinds(samples.front().handles, samples.back().handles) +
                 "); a host raises events for as long as it runs, so " + kGiveBack);
  }
  const auto memory = [](const Sample& s) { return s.committed; };
  const long long grown = memory(samples.back()) - memory(samples.front());
  if (PartsGrown(GrowthByPart(samples, memory)) >= kParts - 1 &&
      grown > kMemorySlack + kMemoryPerEvent * events) {
    findings.Add("each event leaves memory behind: " + PerEvent(static_cast<double>(grown) / 1024, events) +
                 " KiB of committed memory per event over " + std::to_string(events) +
                 " events; a host raises events for as long as it runs, so " + kGiveBack);
  }
}

std::string Summary(const std::vector<Sample>& samples, int events) {
  const Sample& first = samples.front();
  const Sample& last = samples.back();
  long long gui = 0;
  for (std::size_t k = 0; k < kObjectKinds; ++k) {
    if (static_cast<ObjectKind>(k) == ObjectKind::kHeapBlock) continue;
    gui += static_cast<long long>(last.objects[k].objects) - static_cast<long long>(first.objects[k].objects);
  }
  const std::size_t heap = static_cast<std::size_t>(ObjectKind::kHeapBlock);
  const long long blocks = static_cast<long long>(last.objects[heap].objects) -
                           static_cast<long long>(first.objects[heap].objects);
  const long long handles =
      static_cast<long long>(last.handles.size()) - static_cast<long long>(first.handles.size());
  return std::to_string(events) + " events after " + std::to_string(kWarmUpEvents) +
         " to warm up: " + PerEvent(static_cast<double>(blocks), events) + " heap blocks, " +
         PerEvent(static_cast<double>(gui), events) + " GDI and USER objects, " +
         PerEvent(static_cast<double>(handles), events) + " handles, " +
         PerEvent(static_cast<double>(last.committed - first.committed) / 1024, events) + " KiB an event";
}

void LogSample(const Sample& sample, int raised) {
  std::string objects;
  for (std::size_t k = 0; k < kObjectKinds; ++k) {
    if (!sample.objects[k].objects) continue;
    objects += ", " + std::to_string(sample.objects[k].objects) + " " +
               ObjectKindName(static_cast<ObjectKind>(k), sample.objects[k].objects != 1);
  }
  Log().Line("after " + std::to_string(raised) + " events: " + std::to_string(sample.handles.size()) +
             " handles, " + std::to_string(sample.committed / 1024) + " KiB committed" + objects +
             " of the plug-in's");
}

}  // namespace

Outcome CheckSoak(const CheckContext& context) {
  Findings findings;
  const int samples_taken = std::min(kSamples, context.events);
  const int per_sample = context.events / samples_taken;
  const int events = per_sample * samples_taken;
  std::vector<Sample> samples;
  ProbedPlugin plugin(context.plugin, false);
  ScriptedHost host;  // trusting: the events check judges the replies
  std::string summary;
  {
    const ObjectLedger ledger(plugin.module());
    PluginSession session(plugin);
    IZVAddIn* const object = session.object();
    session.Attach(host);
    int raised = 0;
    RaiseEvents(plugin, object, host, kWarmUpEvents, raised);
    samples.push_back(Take(ledger, raised));
    LogSample(samples.back(), raised);
    for (int i = 0; i < samples_taken; ++i) {
      RaiseEvents(plugin, object, host, per_sample, raised);
      samples.push_back(Take(ledger, raised));
      LogSample(samples.back(), raised);
    }
    JudgeObjects(samples, ledger, events, findings);
    JudgeProcess(samples, events, findings);
    summary = Summary(samples, events);
    session.Detach();
    session.Release();
  }
  return findings.Verdict(summary);
}

}  // namespace vex::validate
