// Many events in one session, as a host that runs for days raises them: whatever
// one event leaves behind, the host keeps, event after event. The objects the
// plug-in makes through its imports are booked one by one (Wine's GetGuiResources
// counts nothing); the process's handles and committed memory are counted whole.
//
// Threads the plug-in starts (or the system's pool starts for it) are the unload
// check's: their stacks are not counted as memory here.
//
// A plug-in may grow once (a cache, a first window, the system's own first use of a
// font), so the soak warms up first and then judges the slope: what grows in every
// quarter of the events, by enough per event, is a leak.
#include <cstdio>
#include <map>

#include "harness/object_ledger.h"
#include "harness/process_resources.h"
#include "harness/scripted_host.h"
#include "validation/check_log.h"
#include "validation/plugin_session.h"
#include "validator/checks.h"

namespace vex::validate {
namespace {

constexpr int kWarmUpEvents = 20;
constexpr int kQuarters = 4;
// The process's handle table has visitors of Wine's own; a leak shows in every
// quarter and in one event of eight at least.
constexpr int kEventsPerLeakedHandle = 8;
// Heaps grow in steps, and the validator's own books move a little.
constexpr long long kMemorySlack = 64 * 1024;
constexpr long long kMemoryPerEvent = 1024;

// The events cycle through downloads fast and slow, one and none, so that a plug-in
// goes through what it does when it stops and starts them.
const std::vector<std::int64_t> kSpeeds[] = {
    {4000, 3000, 2000}, {300, 200, 100}, {300, 200, 100}, {9000}, {}, {4000, 3000, 2000},
};

struct Sample {
  ObjectCounts objects;
  std::vector<HANDLE> handles;
  long long committed;
};

Sample Take(const ObjectLedger& ledger) {
  return {ledger.Counts(), OpenHandles(), static_cast<long long>(CommittedBytesBesideThreads())};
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

// Each quarter's growth of one figure.
template <typename Figure>
std::vector<long long> Growth(const std::vector<Sample>& samples, Figure figure) {
  std::vector<long long> growth;
  for (std::size_t i = 1; i < samples.size(); ++i)
    growth.push_back(figure(samples[i]) - figure(samples[i - 1]));
  return growth;
}

int QuartersGrown(const std::vector<long long>& growth) {
  int grown = 0;
  for (const long long g : growth) grown += g > 0;
  return grown;
}

long long Total(const std::vector<long long>& growth) {
  long long total = 0;
  for (const long long g : growth) total += g;
  return total;
}

void JudgeObjects(const std::vector<Sample>& samples, const ObjectLedger& ledger, int events,
                  Findings& findings) {
  for (std::size_t k = 0; k < kObjectKinds; ++k) {
    const auto kind = static_cast<ObjectKind>(k);
    const std::vector<long long> objects =
        Growth(samples, [k](const Sample& s) { return static_cast<long long>(s.objects[k].objects); });
    const std::vector<long long> bytes =
        Growth(samples, [k](const Sample& s) { return static_cast<long long>(s.objects[k].bytes); });
    const int quarters = static_cast<int>(objects.size());
    if (QuartersGrown(objects) == quarters) {
      std::string text = "each event leaves a " + std::string(ObjectKindName(kind)) +
                         " behind: " + PerEvent(static_cast<double>(Total(objects)), events) + " " +
                         ObjectKindName(kind, true);
      if (kind == ObjectKind::kHeapBlock)
        text += " (" + PerEvent(static_cast<double>(Total(bytes)), events) + " bytes)";
      findings.Add(text + " per event over " + std::to_string(events) + " events, made by " +
                   NewestMadeBy(ledger, kind) +
                   " and never given back; a host raises events for as long as it runs");
    } else if (kind == ObjectKind::kHeapBlock && QuartersGrown(bytes) == quarters &&
               Total(bytes) >= 16 * events) {
      findings.Add("each event grows the plug-in's heap blocks by " +
                   PerEvent(static_cast<double>(Total(bytes)), events) + " bytes over " +
                   std::to_string(events) +
                   " events, the blocks no more in number; a host raises events for as long as it runs");
    }
  }
}

// The kinds of the handles open at the end that were not at the start: "Event x200".
std::string NewHandleKinds(const Sample& first, const Sample& last) {
  std::map<std::string, int> kinds;
  for (HANDLE handle : last.handles) {
    if (std::find(first.handles.begin(), first.handles.end(), handle) != first.handles.end()) continue;
    const std::string kind = HandleTypeName(handle);
    ++kinds[kind.empty() ? "of a kind the system does not name" : kind];
  }
  std::string text;
  for (const auto& [kind, count] : kinds)
    text += (text.empty() ? "" : ", ") + kind + " x" + std::to_string(count);
  return text;
}

void JudgeProcess(const std::vector<Sample>& samples, int events, Findings& findings) {
  const std::vector<long long> handles =
      Growth(samples, [](const Sample& s) { return static_cast<long long>(s.handles.size()); });
  const int quarters = static_cast<int>(handles.size());
  if (QuartersGrown(handles) == quarters && Total(handles) * kEventsPerLeakedHandle >= events) {
    findings.Add(
        "each event leaves a kernel handle behind: " + PerEvent(static_cast<double>(Total(handles)), events) +
        " handles per event over " + std::to_string(events) + " events (" +
        NewHandleKinds(samples.front(), samples.back()) + "); a host raises events for as long as it runs");
  }
  const std::vector<long long> memory = Growth(samples, [](const Sample& s) { return s.committed; });
  if (QuartersGrown(memory) >= quarters - 1 && Total(memory) > kMemorySlack + kMemoryPerEvent * events) {
    findings.Add(
        "each event leaves memory behind: " + PerEvent(static_cast<double>(Total(memory)) / 1024, events) +
        " KiB of committed memory per event over " + std::to_string(events) +
        " events; a host raises events for as long as it runs");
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
  const int quarters = std::min(kQuarters, context.events);
  const int per_quarter = context.events / quarters;
  const int events = per_quarter * quarters;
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
    samples.push_back(Take(ledger));
    LogSample(samples.back(), raised);
    for (int q = 0; q < quarters; ++q) {
      RaiseEvents(plugin, object, host, per_quarter, raised);
      samples.push_back(Take(ledger));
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
