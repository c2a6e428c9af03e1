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
//
// All of that in the layout the host's memory happens to have in this process. Then
// the share at 10,000 downloads is timed over 32 layouts (layout.h), best, median and
// worst: `--other PATH` times a second DLL beside this one in every round, and
// `--sweep-only` leaves the table out.
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_host.h"
#include "harness/arguments.h"
#include "harness/failure_catcher.h"
#include "harness/median.h"
#include "harness/plugin_library.h"
#include "harness/shifted_stack.h"
#include "harness/string_ledger.h"
#include "heap_counter.h"
#include "layout.h"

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

// --- The layouts of the host's memory, swept

// Passes over every layout, each pass one round at each: a slow moment of the
// machine then falls on one round of a few layouts, not on every round of one.
constexpr int kPasses = 7;
constexpr double kLayoutBatchSeconds = 0.02;

struct LayoutFigures {
  double share;      // module / host alone, the median of the rounds'
  double module_ns;  // per download, the median of the rounds'
};

struct LayoutRounds {
  std::vector<double> share, module_ns, host_ns;
};

struct SweptLayout {
  Layout layout;
  const void* reply = nullptr;       // where the host's info replies went in the first pass, as it noted them
  const void* frame = nullptr;       // where the host's stack stood in the event's first info request
  std::size_t elsewhere = 0;         // replies it made at another place in a page, over every pass
  std::vector<LayoutRounds> rounds;  // one per library

  LayoutFigures figures(std::size_t library) const {
    return {Median(rounds[library].share), Median(rounds[library].module_ns)};
  }
};

std::size_t Offset(const void* address, std::size_t modulus) {
  return reinterpret_cast<std::uintptr_t>(address) % modulus;
}

// Where the host puts the info replies of an event of each library's and of its own
// replay, noted into `swept`.
void NoteReplies(std::vector<std::unique_ptr<Session>>& sessions, vex::PreparedHost& host,
                 SweptLayout& swept) {
  host.SetMode(vex::PreparedHost::Mode::noted);
  host.ClearCounts();
  for (auto& session : sessions) session->Events(1);
  if (!swept.frame) swept.frame = host.first_info_frame();
  {
    vex::unique_bstr reply;
    host.ReplayEvent(reply.address());
  }
  if (!swept.reply) swept.reply = host.first_info_reply();
  // Each pass seats the reply anew: at the same place in a page, not always in the same page.
  if (Offset(host.first_info_reply(), 4096) != Offset(swept.reply, 4096)) swept.elsewhere += host.downloads();
  swept.elsewhere += host.info_replies_elsewhere();
  host.SetMode(vex::PreparedHost::Mode::plain);
}

// One round at the layout in force: each library's events and the host's work alone
// side by side, the libraries in the order of the pass.
void TimeLayoutRound(const std::vector<const vex::PluginLibrary*>& libraries, vex::PreparedHost& host,
                     std::size_t batch, int pass, SweptLayout& swept) {
  std::vector<std::unique_ptr<Session>> sessions;
  for (const vex::PluginLibrary* library : libraries)
    sessions.push_back(std::make_unique<Session>(*library, host));
  NoteReplies(sessions, host, swept);
  for (std::size_t turn = 0; turn < sessions.size(); ++turn) {
    const std::size_t i = pass % 2 ? sessions.size() - 1 - turn : turn;
    const double event = TimePerRepetition(batch, [&] { sessions[i]->Events(1); });
    vex::unique_bstr reply;  // given back after the batch, so that the next event's replies go where it went
    const double alone = TimePerRepetition(batch, [&] { host.ReplayEvent(reply.address()); });
    reply.reset();
    swept.rounds[i].share.push_back((event - alone) / alone);
    swept.rounds[i].module_ns.push_back((event - alone) / static_cast<double>(host.downloads()));
    swept.rounds[i].host_ns.push_back(alone / static_cast<double>(host.downloads()));
  }
}

std::vector<SweptLayout> SweepLayouts(const std::vector<const vex::PluginLibrary*>& libraries,
                                      std::size_t batch) {
  vex::PreparedHost host = BenchHost(kRatioDownloads);
  std::vector<std::wstring> infos;
  for (std::size_t i = 0; i < kRatioDownloads; ++i) infos.push_back(Widen(InfoReply(i)));
  const std::vector<std::wstring_view> texts(infos.begin(), infos.end());
  const std::size_t units = texts.front().size();

  std::vector<SweptLayout> swept;
  for (const Layout& layout : SweptLayouts())
    swept.push_back({layout, nullptr, nullptr, 0, std::vector<LayoutRounds>(libraries.size())});
  for (int pass = 0; pass < kPasses; ++pass) {
    for (SweptLayout& one : swept) {
      const TextArena arena(texts, one.layout.text_line_offset);
      host.ServeInfosFrom(arena.texts());
      const SeatedReply seat(units, one.layout.reply_page_offset);
      vex::WithStackShifted(one.layout.stack_shift,
                            [&] { TimeLayoutRound(libraries, host, batch, pass, one); });
    }
  }
  return swept;
}

void PrintSweepHeader(std::size_t libraries) {
  std::printf(
      "\nlayouts at %zu downloads: where the host's reply lies (its offset in the page, and in the 64-byte "
      "line), where its prepared texts lie in their lines, how far its stack is moved, and how far below the "
      "host's stack in the event (RunAction's frame) the reply lies modulo a page; the host's work alone "
      "and, "
      "for each DLL, module/host alone and the module's ns per download, the median of %d rounds, one in "
      "each "
      "pass over the layouts%s\n",
      kRatioDownloads, kPasses, libraries > 1 ? ", the DLLs side by side in each" : "");
  std::printf("%6s %6s %6s %6s %6s %7s", "reply", "line", "texts", "stack", "below", "host");
  for (std::size_t i = 0; i < libraries; ++i) std::printf(" %9s %7s", i ? "other" : "mod/host", "ns/dl");
  std::printf("\n");
}

// How far below the host's frame the reply lies, modulo a page: where the low twelve
// bits of the reply's addresses meet those of the stack under the host's frame.
std::size_t BelowFrame(const SweptLayout& swept) {
  return (reinterpret_cast<std::uintptr_t>(swept.frame) - reinterpret_cast<std::uintptr_t>(swept.reply)) %
         4096;
}

void PrintSweptLayout(const SweptLayout& swept) {
  std::printf("%#6zx %6zu %6zu %#6zx %#6zx %7.1f", Offset(swept.reply, 4096), Offset(swept.reply, 64),
              swept.layout.text_line_offset, swept.layout.stack_shift, BelowFrame(swept),
              Median(swept.rounds.front().host_ns));
  for (std::size_t i = 0; i < swept.rounds.size(); ++i) {
    const LayoutFigures figures = swept.figures(i);
    std::printf(" %9.3f %7.1f", figures.share, figures.module_ns);
  }
  if (swept.elsewhere) std::printf("  (%zu replies went elsewhere)", swept.elsewhere);
  if (Offset(swept.reply, 4096) != swept.layout.reply_page_offset)
    std::printf("  (asked for %#zx)", swept.layout.reply_page_offset);
  std::printf("\n");
}

// The median of each library's figures over the layouts that share one key: where
// the figure depends on one kind of place, its rows differ and the others' do not.
void PrintByKey(const char* name, const std::vector<SweptLayout>& swept,
                const std::function<std::size_t(const SweptLayout&)>& key) {
  std::vector<std::size_t> keys;
  for (const SweptLayout& one : swept) keys.push_back(key(one));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::printf("by %s:", name);
  for (std::size_t value : keys) {
    std::vector<double> shares;
    for (const SweptLayout& one : swept)
      if (key(one) == value) shares.push_back(one.figures(0).share);
    std::printf(" %#zx %.3f;", value, Median(shares));
  }
  std::printf("\n");
}

void PrintSweepSummary(const std::vector<SweptLayout>& swept, const std::vector<std::string>& names) {
  PrintByKey("the reply's offset in its line", swept,
             [](const SweptLayout& s) { return Offset(s.reply, 64); });
  PrintByKey("the reply's line in its page", swept,
             [](const SweptLayout& s) { return Offset(s.reply, 4096) / 64 * 64; });
  PrintByKey("the texts' offset in their lines", swept,
             [](const SweptLayout& s) { return s.layout.text_line_offset; });
  PrintByKey("the stack's shift", swept, [](const SweptLayout& s) { return s.layout.stack_shift; });
  PrintByKey("how far below the host's frame the reply lies, in steps of 0x100", swept,
             [](const SweptLayout& s) { return BelowFrame(s) / 0x100 * 0x100; });
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::vector<double> share, module;
    for (const SweptLayout& one : swept) {
      share.push_back(one.figures(i).share);
      module.push_back(one.figures(i).module_ns);
    }
    std::sort(share.begin(), share.end());
    const std::string& name = names[i];
    std::printf("%s: best %.3f median %.3f worst %.3f\n", ("module/host@10000-sweep" + name).c_str(),
                share.front(), Median(share), share.back());
    std::printf("%s: %.1f\n", ("module-ns-per-download@10000-sweep-median" + name).c_str(), Median(module));
  }
}

// The table over the numbers of downloads, the growth and the memory, in the layout
// the host's memory happens to have; whether every counted event was sound.
bool Table(const vex::PluginLibrary& library) {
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
  return sound;
}

struct Options {
  std::wstring other;  // a second DLL swept beside Vexlorin.dll
  bool sweep_only = false;
};

Options ReadOptions(const std::vector<std::string>& arguments) {
  Options options;
  vex::ArgumentReader reader(arguments);
  while (!reader.Done()) {
    const std::string& word = reader.Take();
    if (word == "--other") {
      const std::string& path = reader.ValueOf(word);
      options.other.assign(path.begin(), path.end());
    } else if (word == "--sweep-only") {
      options.sweep_only = true;
    } else {
      throw vex::UsageError("unknown argument " + word);
    }
  }
  return options;
}

std::size_t SweepBatch(const vex::PluginLibrary& library) {
  vex::PreparedHost host = BenchHost(kRatioDownloads);
  Session session(library, host);
  session.Events(1);
  const double estimate = TimePerRepetition(3, [&] { session.Events(1); });
  return static_cast<std::size_t>(std::max(1.0, kLayoutBatchSeconds * 1e9 / estimate));
}

void Sweep(const vex::PluginLibrary& library, const Options& options) {
  std::vector<const vex::PluginLibrary*> libraries = {&library};
  std::vector<std::string> names = {""};
  std::unique_ptr<vex::PluginLibrary> other;
  if (!options.other.empty()) {
    other = std::make_unique<vex::PluginLibrary>(options.other);
    libraries.push_back(other.get());
    names.push_back("-other");
  }
  const std::vector<SweptLayout> swept = SweepLayouts(libraries, SweepBatch(library));
  PrintSweepHeader(libraries.size());
  for (const SweptLayout& one : swept) PrintSweptLayout(one);
  PrintSweepSummary(swept, names);
}

int Run(const Options& options) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  g_ticks_per_second = static_cast<double>(frequency.QuadPart);

  vex::PluginLibrary library;
  vex::FailureCatcher failures;
  bool sound = true;
  if (!options.sweep_only) sound = Table(library);
  Sweep(library, options);

  // A failed event ends early and would look fast.
  for (const std::wstring& failure : failures.Take()) {
    std::printf("error: the module failed: %ls\n", failure.c_str());
    sound = false;
  }
  return sound ? 0 : 1;
}

}  // namespace
}  // namespace vexbench

int main(int argc, char** argv) {
  try {
    return vexbench::Run(vexbench::ReadOptions(std::vector<std::string>(argv + 1, argv + argc)));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_events: %s\n", error.what());
    return 2;
  }
}
