// The cost of one event through the real Vexlorin.dll, against the host's own work.
//
// The host's replies are made before the first event, so what its RunAction does is
// the floor no real host goes below. For 10, 1,000, 10,000 and 100,000 downloads the
// program times events, the host's work inside RunAction (less what the timer itself
// adds) and the same host work alone; the module's own time is the event less the
// host's. It then counts, through the module's import table, the automation strings
// and heap blocks the module allocates per download, and watches the process's
// memory over 100,000 events.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "failure_catcher.h"
#include "heap_counter.h"
#include "plugin_module.h"
#include "prepared_host.h"
#include "string_ledger.h"

namespace vexbench {
namespace {

constexpr std::size_t kDownloads[] = {10, 1000, 10000, 100000};
constexpr std::size_t kRatioDownloads = 10000;
constexpr std::size_t kGrowthFrom = 10000;
constexpr std::size_t kGrowthTo = 100000;
constexpr int kRounds = 9;                   // batches of each kind per size; the median counts
constexpr double kBatchSeconds = 0.025;
constexpr std::size_t kMemoryDownloads = 10;
constexpr std::size_t kMemoryEvents = 100000;

double g_ticks_per_second = 0;

LONGLONG Ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double Nanoseconds(double ticks) { return ticks * 1e9 / g_ticks_per_second; }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Nanoseconds that `work` takes, over `count` repetitions, per repetition.
double TimePerRepetition(std::size_t count, const std::function<void()>& work) {
  const LONGLONG start = Ticks();
  for (std::size_t i = 0; i < count; ++i) work();
  return Nanoseconds(static_cast<double>(Ticks() - start)) / static_cast<double>(count);
}

struct TimerCost {
  double reading_ns;      // one QueryPerformanceCounter call
  double interval_ticks;  // what two back-to-back readings measure for no work at all
};

TimerCost MeasureTimerCost() {
  constexpr int kReadings = 200000;
  std::vector<double> reading, interval;
  for (int round = 0; round < kRounds; ++round) {
    reading.push_back(TimePerRepetition(kReadings, [] { Ticks(); }));
    LONGLONG measured = 0;
    for (int i = 0; i < kReadings; ++i) {
      const LONGLONG start = Ticks();
      measured += Ticks() - start;
    }
    interval.push_back(static_cast<double>(measured) / kReadings);
  }
  return {Median(reading), Median(interval)};
}

// A plug-in object attached to a prepared host, detached and released at the end.
class Session {
 public:
  Session(const vextest::PluginModule& module, std::size_t downloads)
      : host(downloads), plugin_(module.Register()) {
    plugin_->lpVtbl->AttachHost(plugin_, host.get());
  }
  ~Session() {
    plugin_->lpVtbl->DetachHost(plugin_);
    plugin_->lpVtbl->Release(plugin_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Events(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) plugin_->lpVtbl->HandleEvent(&unused_result_, plugin_, nullptr, nullptr);
  }

  PreparedHost host;

 private:
  IZVAddIn* plugin_;
  int unused_result_ = 0;
};

struct Timing {
  std::size_t events_per_batch;
  double event_ns;       // with the plain host
  double host_ns;        // the host's work inside RunAction, the timer's share taken out
  double host_alone_ns;  // the same work, replayed without the module
  double module_ns() const { return event_ns - host_ns; }
  double module_alone_ns() const { return event_ns - host_alone_ns; }
};

// The three kinds of batch take turns, so that a slow moment of the machine falls on
// all of them alike.
Timing TimeEvents(Session& session, const TimerCost& timer) {
  PreparedHost& host = session.host;
  const std::size_t calls_per_event = host.downloads() + 1;
  host.SetMode(PreparedHost::Mode::plain);
  const double estimate = TimePerRepetition(3, [&] { session.Events(1); });
  const auto batch = static_cast<std::size_t>(std::max(1.0, kBatchSeconds * 1e9 / estimate));

  std::vector<double> event, inside, alone;
  HostText reply = nullptr;
  for (int round = 0; round < kRounds; ++round) {
    host.SetMode(PreparedHost::Mode::plain);
    event.push_back(TimePerRepetition(batch, [&] { session.Events(1); }));

    host.SetMode(PreparedHost::Mode::timed);
    host.ClearCounts();
    session.Events(batch);
    const double timer_share = static_cast<double>(batch * calls_per_event) * timer.interval_ticks;
    inside.push_back(Nanoseconds(static_cast<double>(host.timed_ticks()) - timer_share) / static_cast<double>(batch));

    host.SetMode(PreparedHost::Mode::plain);
    alone.push_back(TimePerRepetition(batch, [&] { host.ReplayEvent(&reply); }));
  }
  SysFreeString(reply);
  return {batch, Median(event), Median(inside), Median(alone)};
}

struct Allocations {
  std::size_t events;
  std::size_t downloads;      // over all counted events
  std::size_t strings;        // automation strings the module allocated
  std::size_t strings_live;   // allocated by anybody and not freed after the last event
  std::size_t bad_frees;      // frees of a text not live
  std::size_t heap_blocks;    // the module's malloc, calloc, realloc and _strdup calls
  std::size_t heap_frees;
  bool host_saw_what_it_expects;  // N + 1 calls per event, the right IDs, no command

  double per_download() const { return static_cast<double>(strings + heap_blocks) / static_cast<double>(downloads); }
};

// After one event that lets the module's buffers grow to this size, counted events.
Allocations CountAllocations(const vextest::PluginModule& module, Session& session) {
  PreparedHost& host = session.host;
  const std::size_t events = std::max<std::size_t>(2, 20000 / host.downloads());
  host.SetMode(PreparedHost::Mode::checked);
  session.Events(1);
  Allocations counted{};
  {
    vextest::StringLedger ledger(module.handle());
    HeapCounter heap(module.handle());
    host.ClearCounts();
    session.Events(events);
    counted = {events,           events * host.downloads(), ledger.module_allocations(), ledger.live(),
               ledger.bad_frees(), heap.allocations(),       heap.frees(),                false};
  }
  counted.host_saw_what_it_expects =
      host.calls() == events * (host.downloads() + 1) && host.unexpected() == 0 && host.commands() == 0;
  host.SetMode(PreparedHost::Mode::plain);
  return counted;
}

struct Memory {
  SIZE_T private_bytes;
  SIZE_T working_set;
};

Memory ProcessMemory() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters);
  return {counters.PrivateUsage, counters.WorkingSetSize};
}

long long KibGrowth(SIZE_T before, SIZE_T after) {
  return (static_cast<long long>(after) - static_cast<long long>(before)) / 1024;
}

struct MemoryGrowth {
  long long private_kib;
  long long working_set_kib;
  long long heap_blocks;  // the module's allocations less its frees
};

MemoryGrowth WatchMemory(const vextest::PluginModule& module) {
  Session session(module, kMemoryDownloads);
  session.Events(1000);
  HeapCounter heap(module.handle());
  const Memory before = ProcessMemory();
  session.Events(kMemoryEvents);
  const Memory after = ProcessMemory();
  return {KibGrowth(before.private_bytes, after.private_bytes), KibGrowth(before.working_set, after.working_set),
          static_cast<long long>(heap.allocations()) - static_cast<long long>(heap.frees())};
}

struct Row {
  std::size_t downloads;
  Timing timing;
  Allocations allocations;
};

void PrintRow(const Row& row) {
  const Timing& t = row.timing;
  const Allocations& a = row.allocations;
  std::printf("%9zu %7zu %12.1f %12.1f %12.1f %8.3f %12.1f %8.3f %10zu %7zu %10.3f\n", row.downloads,
              t.events_per_batch, t.event_ns / 1000, t.host_ns / 1000, t.module_ns() / 1000,
              t.module_ns() / t.host_ns, t.host_alone_ns / 1000, t.module_alone_ns() / t.host_alone_ns, a.strings,
              a.heap_blocks, a.per_download());
}

const Row& RowOf(const std::vector<Row>& rows, std::size_t downloads) {
  return *std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.downloads == downloads; });
}

bool Report(const std::vector<Row>& rows, const TimerCost& timer, const MemoryGrowth& memory) {
  bool sound = true;
  for (const Row& row : rows) {
    const Allocations& a = row.allocations;
    if (!a.host_saw_what_it_expects || a.strings_live != 0 || a.bad_frees != 0) {
      std::printf("error: at %zu downloads the host saw other calls than expected, or strings were left live (%zu) "
                  "or freed twice (%zu)\n",
                  row.downloads, a.strings_live, a.bad_frees);
      sound = false;
    }
  }
  std::printf(
      "\ntimer: one QueryPerformanceCounter reading %.1f ns; a timed empty interval measures %.1f ns, taken out "
      "once per host call\n",
      timer.reading_ns, Nanoseconds(timer.interval_ticks));
  std::printf("memory over %zu events at %zu downloads: private %+lld KiB, working set %+lld KiB, module heap "
              "blocks %+lld\n",
              kMemoryEvents, kMemoryDownloads, memory.private_kib, memory.working_set_kib, memory.heap_blocks);

  const Row& ratio_row = RowOf(rows, kRatioDownloads);
  const double growth = RowOf(rows, kGrowthTo).timing.event_ns / RowOf(rows, kGrowthFrom).timing.event_ns;
  double allocations_per_download = 0;
  for (const Row& row : rows) allocations_per_download = std::max(allocations_per_download, row.allocations.per_download());
  std::printf("module/host@10000: %.3f\n", ratio_row.timing.module_ns() / ratio_row.timing.host_ns);
  std::printf("event-growth-100k/10k: %.2f\n", growth);
  std::printf("module-allocs-per-download: %g\n", allocations_per_download);
  std::printf("memory-growth-100k-events: %lld KiB\n", memory.private_kib);
  return sound;
}

int Run() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  g_ticks_per_second = static_cast<double>(frequency.QuadPart);

  vextest::PluginModule module;
  vex::FailureCatcher failures;
  const TimerCost timer = MeasureTimerCost();

  std::printf("times in microseconds per event; host = the host's work timed inside RunAction; alone = the same "
              "work without the module\n");
  std::printf("%9s %7s %12s %12s %12s %8s %12s %8s %10s %7s %10s\n", "downloads", "batch", "event", "host", "module",
              "mod/host", "host alone", "mod/alone", "BSTR alloc", "heap", "allocs/dl");
  std::vector<Row> rows;
  for (std::size_t downloads : kDownloads) {
    Session session(module, downloads);
    const Allocations allocations = CountAllocations(module, session);
    rows.push_back({downloads, TimeEvents(session, timer), allocations});
    PrintRow(rows.back());
    std::fflush(stdout);
  }
  const MemoryGrowth memory = WatchMemory(module);

  bool sound = Report(rows, timer, memory);
  for (const std::wstring& failure : failures.Take()) {
    std::printf("error: the module failed: %ls\n", failure.c_str());
    sound = false;
  }
  return sound ? 0 : 1;
}

}  // namespace
}  // namespace vexbench

int main() { return vexbench::Run(); }
