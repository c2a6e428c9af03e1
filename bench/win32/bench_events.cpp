// The cost of one event through the real Vexlorin.dll, against the host's own work.
//
// The host's replies are made before the first event, so what its RunAction does is
// the floor no real host goes below. For 10, 1,000, 10,000 and 100,000 downloads the
// program times events, the host's work inside RunAction (less what the timer itself
// adds) and the same host work alone; the module's own time is the event less the
// host's. The growth from 10,000 to 100,000 downloads is then timed again with
// batches at the two sizes in turns, the host's work alone beside it. It also counts, through the module's
// import table, the automation strings and heap blocks the module allocates per download, and watches the
// process's memory over 100,000 events.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_host.h"
#include "harness/failure_catcher.h"
#include "harness/median.h"
#include "harness/plugin_library.h"
#include "harness/string_ledger.h"
#include "heap_counter.h"

namespace vexbench {
namespace {

using vex::Median;

constexpr std::size_t kDownloads[] = {10, 1000, 10000, 100000};
constexpr std::size_t kRatioDownloads = 10000;
constexpr std::size_t kGrowthFrom = 10000;
constexpr std::size_t kGrowthTo = 100000;
constexpr int kRounds = 21;  // batches of each kind per size; the median counts
constexpr double kBatchSeconds = 0.04;
constexpr std::size_t kMemoryDownloads = 10;
constexpr std::size_t kMemoryEvents = 100000;

double g_ticks_per_second = 0;

LONGLONG Ticks() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

double Nanoseconds(double ticks) {
  return ticks * 1e9 / g_ticks_per_second;
}

// Nanoseconds that `work` takes, over `count` repetitions, per repetition.
double TimePerRepetition(std::size_t count, const std::function<void()>& work) {
  const LONGLONG start = Ticks();
  for (std::size_t i = 0; i < count; ++i) work();
  return Nanoseconds(static_cast<double>(Ticks() - start)) / static_cast<double>(count);
}

// What two back-to-back readings measure for no work at all, on average. The cost of
// a reading drifts by tens of nanoseconds over a run, so the timed batches take out
// a figure measured right before them.
double EmptyIntervalTicks(int readings) {
  LONGLONG measured = 0;
  for (int i = 0; i < readings; ++i) {
    const LONGLONG start = Ticks();
    measured += Ticks() - start;
  }
  return static_cast<double>(measured) / readings;
}

constexpr int kIntervalReadings = 50000;

struct TimerCost {
  double reading_ns;      // one QueryPerformanceCounter call
  double interval_ticks;  // an empty interval
};

TimerCost MeasureTimerCost() {
  std::vector<double> reading, interval;
  for (int round = 0; round < kRounds; ++round) {
    reading.push_back(TimePerRepetition(kIntervalReadings, [] { Ticks(); }));
    interval.push_back(EmptyIntervalTicks(kIntervalReadings));
  }
  return {Median(reading), Median(interval)};
}

// A plug-in object attached to a prepared host, detached and released at the end.
class Session {
 public:
  Session(const vex::PluginLibrary& library, vex::PreparedHost& prepared)
      : host(prepared), plugin_(library.NewObject()) {
    plugin_->lpVtbl->AttachHost(plugin_, host.get());
  }
  ~Session() {
    plugin_->lpVtbl->DetachHost(plugin_);
    plugin_->lpVtbl->Release(plugin_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Events(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      plugin_->lpVtbl->HandleEvent(&unused_result_, plugin_, nullptr, nullptr);
  }

  vex::PreparedHost& host;

 private:
  IZVAddIn* plugin_;
  int unused_result_ = 0;
};

struct Timing {
  std::size_t events_per_batch;
  double event_ns;         // with the plain host
  double host_ns;          // the host's work inside RunAction, the timer's share taken out
  double host_alone_ns;    // the same work, replayed without the module
  double module_share;     // (event - host alone) / host alone, the median of the rounds'
  double module_alone_ns;  // event - host alone, the median of the rounds'
  double module_ns() const { return event_ns - host_ns; }
};

// The three kinds of batch take turns, so that a slow moment of the machine falls on
// all of them alike; the module's share is judged within each round.
Timing TimeEvents(Session& session) {
  vex::PreparedHost& host = session.host;
  const std::size_t calls_per_event = host.downloads() + 1;
  host.SetMode(vex::PreparedHost::Mode::plain);
  const double estimate = TimePerRepetition(3, [&] { session.Events(1); });
  const auto batch = static_cast<std::size_t>(std::max(1.0, kBatchSeconds * 1e9 / estimate));

  std::vector<double> event, inside, alone, share, module;
  vex::unique_bstr reply;  // the location the replay's RunAction calls reuse
  for (int round = 0; round < kRounds; ++round) {
    // The event and the host's work alone side by side, so that the module's share
    // compares batches a moment apart.
    host.SetMode(vex::PreparedHost::Mode::plain);
    event.push_back(TimePerRepetition(batch, [&] { session.Events(1); }));
    alone.push_back(TimePerRepetition(batch, [&] { host.ReplayEvent(reply.address()); }));
    module.push_back(event.back() - alone.back());
    share.push_back(module.back() / alone.back());

    const double interval_ticks = EmptyIntervalTicks(kIntervalReadings);
    host.SetMode(vex::PreparedHost::Mode::timed);
    host.ClearCounts();
    session.Events(batch);
    const double timer_share = static_cast<double>(batch * calls_per_event) * interval_ticks;
    inside.push_back(Nanoseconds(static_cast<double>(host.timed_ticks()) - timer_share) /
                     static_cast<double>(batch));
  }
  return {batch, Median(event), Median(inside), Median(alone), Median(share), Median(module)};
}

struct Allocations {
  std::size_t events;
  std::size_t downloads;     // over all counted events
  std::size_t strings;       // automation strings the module allocated
  std::size_t strings_live;  // allocated by anybody and not freed after the last event
  std::size_t bad_frees;     // frees of a text not live
  std::size_t heap_blocks;   // the module's malloc, calloc, realloc and _strdup calls
  std::size_t heap_frees;
  bool host_saw_what_it_expects;  // N + 1 calls per event, the right IDs, no command

  double per_download() const {
    return static_cast<double>(strings + heap_blocks) / static_cast<double>(downloads);
  }
};

// After one event that lets the module's buffers grow to this size, counted events.
Allocations CountAllocations(const vex::PluginLibrary& library, Session& session) {
  vex::PreparedHost& host = session.host;
  const std::size_t events = std::max<std::size_t>(2, 20000 / host.downloads());
  host.SetMode(vex::PreparedHost::Mode::checked);
  session.Events(1);
  Allocations counted{};
  {
    vex::StringLedger ledger(library.module());
    HeapCounter heap(library.module());
    host.ClearCounts();
    session.Events(events);
    counted = {events,
               events * host.downloads(),
               ledger.module_allocations(),
               ledger.live(),
               ledger.bad_frees(),
               heap.allocations(),
               heap.frees(),
               false};
  }
  counted.host_saw_what_it_expects =
      host.calls() == events * (host.downloads() + 1) && host.unexpected() == 0 && host.commands() == 0;
  host.SetMode(vex::PreparedHost::Mode::plain);
  return counted;
}

struct Row {
  std::size_t downloads;
  Timing timing;
  Allocations allocations;
};

struct Growth {
  double event;  // with the module
  double host;   // the host's work replayed alone
};

// The event time at one size over that at another, from batches at the two sizes
// taken in turns, so that a slow moment of the machine falls on both; the median of
// the rounds' ratios. Each batch follows an untimed event that lets the module's
// buffers, given back at every detach, grow to the size again. The host's own work
// is replayed at the two sizes in the same turns.
Growth MeasureGrowth(const vex::PluginLibrary& library, const Row& from, const Row& to) {
  vex::PreparedHost smaller = BenchHost(from.downloads);
  vex::PreparedHost larger = BenchHost(to.downloads);
  const auto batch_time = [&](vex::PreparedHost& host, std::size_t batch) {
    Session session(library, host);
    session.Events(1);
    return TimePerRepetition(batch, [&] { session.Events(1); });
  };
  vex::unique_bstr reply;  // the location the replay's RunAction calls reuse
  const auto replay_time = [&](vex::PreparedHost& host, std::size_t batch) {
    return TimePerRepetition(batch, [&] { host.ReplayEvent(reply.address()); });
  };
  std::vector<double> event, host;
  for (int round = 0; round < kRounds; ++round) {
    const double small = batch_time(smaller, from.timing.events_per_batch);
    event.push_back(batch_time(larger, to.timing.events_per_batch) / small);
    const double small_alone = replay_time(smaller, from.timing.events_per_batch);
    host.push_back(replay_time(larger, to.timing.events_per_batch) / small_alone);
  }
  return {Median(event), Median(host)};
}

// The commit charge is the process's private memory: Windows reports it both as
// PrivateUsage and as PagefileUsage, Wine 8 only as PagefileUsage (PrivateUsage
// stays 0).
struct Memory {
  SIZE_T committed;
  SIZE_T working_set;
};

Memory ProcessMemory() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof counters);
  return {std::max(counters.PrivateUsage, counters.PagefileUsage), counters.WorkingSetSize};
}

long long Kib(SIZE_T bytes) {
  return static_cast<long long>(bytes / 1024);
}

struct MemoryWatch {
  Memory before;
  Memory after;
  long long heap_blocks;  // the module's allocations less its frees
};

// After events enough for every buffer and cache to have its steady size.
MemoryWatch WatchMemory(const vex::PluginLibrary& library) {
  vex::PreparedHost host = BenchHost(kMemoryDownloads);
  Session session(library, host);
  session.Events(1000);
  HeapCounter heap(library.module());
  const Memory before = ProcessMemory();
  session.Events(kMemoryEvents);
  const Memory after = ProcessMemory();
  return {before, after, static_cast<long long>(heap.allocations()) - static_cast<long long>(heap.frees())};
}

void PrintHeader() {
  std::printf(
      "microseconds per event. host: its work timed inside RunAction, less the timer's own share; alone: the "
      "same\n"
      "work replayed without the module. module = event - host. allocs/dl: the module's automation strings "
      "and\n"
      "heap blocks per download, counted through its import table after one event at that size\n");
  std::printf("%9s %6s %11s %11s %11s %9s %11s %9s %8s %6s %9s\n", "downloads", "batch", "event", "host",
              "module", "mod/host", "host alone", "mod/alone", "strings", "heap", "allocs/dl");
}

void PrintRow(const Row& row) {
  const Timing& t = row.timing;
  const Allocations& a = row.allocations;
  std::printf("%9zu %6zu %11.1f %11.1f %11.1f %9.3f %11.1f %9.3f %8zu %6zu %9.3f\n", row.downloads,
              t.events_per_batch, t.event_ns / 1000, t.host_ns / 1000, t.module_ns() / 1000,
              t.module_ns() / t.host_ns, t.host_alone_ns / 1000, t.module_share, a.strings, a.heap_blocks,
              a.per_download());
}

const Row& RowOf(const std::vector<Row>& rows, std::size_t downloads) {
  return *std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.downloads == downloads; });
}

// Whether every counted event made the calls it should and left no string behind.
bool Sound(const Row& row) {
  const Allocations& a = row.allocations;
  if (a.host_saw_what_it_expects && a.strings_live == 0 && a.bad_frees == 0) return true;
  std::printf(
      "error: at %zu downloads the host saw other calls than it expects, %zu strings stayed live, %zu "
      "were freed while not live\n",
      row.downloads, a.strings_live, a.bad_frees);
  return false;
}

void PrintSummary(const std::vector<Row>& rows, const Growth& growth, const TimerCost& timer,
                  const MemoryWatch& memory) {
  std::printf(
      "\ntimer: %.0f MHz; one QueryPerformanceCounter reading takes %.1f ns; an empty timed interval "
      "measures %.1f ns; each timed batch takes out once per host call what it measured just before\n",
      g_ticks_per_second / 1e6, timer.reading_ns, Nanoseconds(timer.interval_ticks));
  std::printf(
      "memory over %zu events at %zu downloads: commit charge %lld -> %lld KiB (%+lld), working set %lld "
      "-> %lld KiB (%+lld), module heap blocks %+lld\n",
      kMemoryEvents, kMemoryDownloads, Kib(memory.before.committed), Kib(memory.after.committed),
      Kib(memory.after.committed) - Kib(memory.before.committed), Kib(memory.before.working_set),
      Kib(memory.after.working_set), Kib(memory.after.working_set) - Kib(memory.before.working_set),
      memory.heap_blocks);

  const Timing& from = RowOf(rows, kGrowthFrom).timing;
  const Timing& to = RowOf(rows, kGrowthTo).timing;
  std::printf(
      "growth from %zu to %zu downloads: event %.2f-fold in turns (%d rounds, the median), %.2f-fold by the "
      "table; the host's work alone %.2f-fold in turns, %.2f-fold by the table\n",
      kGrowthFrom, kGrowthTo, growth.event, kRounds, to.event_ns / from.event_ns, growth.host,
      to.host_alone_ns / from.host_alone_ns);

  double allocations = 0;
  for (const Row& row : rows) allocations = std::max(allocations, row.allocations.per_download());
  // Judged against the host's work replayed alone: timing inside RunAction must take
  // out a 10 MHz timer's own ~130 ns per call, and that correction drifts by a third
  // of a tick between runs, which alone can double the ratio.
  const Timing& ratio = RowOf(rows, kRatioDownloads).timing;
  const auto per_download = [](double ns) { return ns / static_cast<double>(kRatioDownloads); };
  std::printf("module/host@10000: %.3f\n", ratio.module_share);
  std::printf("module-ns-per-download@10000: %.1f\n", per_download(ratio.module_alone_ns));
  std::printf("host-ns-per-download@10000: %.1f\n", per_download(ratio.host_alone_ns));
  std::printf("event-growth-100k/10k: %.2f\n", growth.event);
  std::printf("host-growth-100k/10k: %.2f\n", growth.host);
  std::printf("module-allocs-per-download: %g\n", allocations);
  std::printf("memory-growth-100k-events: %+lld KiB\n",
              Kib(memory.after.committed) - Kib(memory.before.committed));
}

int Run() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  g_ticks_per_second = static_cast<double>(frequency.QuadPart);

  vex::PluginLibrary library;
  vex::FailureCatcher failures;
  const TimerCost timer = MeasureTimerCost();

  PrintHeader();
  std::vector<Row> rows;
  bool sound = true;
  for (std::size_t downloads : kDownloads) {
    vex::PreparedHost host = BenchHost(downloads);
    Session session(library, host);
    const Allocations allocations = CountAllocations(library, session);
    rows.push_back({downloads, TimeEvents(session), allocations});
    PrintRow(rows.back());
    std::fflush(stdout);
    sound = Sound(rows.back()) && sound;
  }
  const Growth growth = MeasureGrowth(library, RowOf(rows, kGrowthFrom), RowOf(rows, kGrowthTo));
  const MemoryWatch memory = WatchMemory(library);
  PrintSummary(rows, growth, timer, memory);

  // A failed event ends early and would look fast.
  for (const std::wstring& failure : failures.Take()) {
    std::printf("error: the module failed: %ls\n", failure.c_str());
    sound = false;
  }
  return sound ? 0 : 1;
}

}  // namespace
}  // namespace vexbench

int main() {
  return vexbench::Run();
}
