// The reading of one event's replies at 10, 1,000 and 100,000 downloads: the list
// walk alone, the speeds alone, and both as the governor runs them, each beside a
// naive walk that copies the rest of the list after every ID. The summary at the end
// gives nanoseconds per ID and the growth from 1,000 to 100,000 IDs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/workload.h"
#include "core/governor.h"
#include "core/reply.h"

namespace {

constexpr std::int64_t kSizes[] = {10, 1000, 100000};

struct Workload {
  std::string list;
  std::u16string wide_list;                  // the same as the host sends it
  std::vector<std::string> replies;          // one per download, in list order
  std::vector<std::u16string> wide_replies;  // the same as the host sends them
};

const Workload& WorkloadOf(std::int64_t count) {
  static std::map<std::int64_t, Workload> made;
  Workload& workload = made[count];
  if (workload.list.empty()) {
    const auto n = static_cast<std::size_t>(count);
    workload.list = vexbench::IdList(n);
    workload.wide_list.assign(workload.list.begin(), workload.list.end());
    for (std::size_t i = 0; i < n; ++i) workload.replies.push_back(vexbench::InfoReply(i));
    // Made apart, so that each kind of reply lies together in memory as before.
    for (const std::string& reply : workload.replies)
      workload.wide_replies.emplace_back(reply.begin(), reply.end());
  }
  return workload;
}

// The list read literally, one step at a time: the token is cut off, trimmed, and the
// rest of the list becomes a new string. Every step copies what remains, so a walk
// costs the square of the list's length.
class CopyingListWalk {
 public:
  explicit CopyingListWalk(std::string_view list) : rest_(list) {}

  bool Next(std::string& id) {
    if (rest_.empty()) return false;
    const std::size_t space = rest_.find(' ');
    const std::size_t taken = space == std::string::npos ? rest_.size() : space + 1;
    id = Trimmed(rest_.substr(0, taken));
    rest_ = rest_.substr(taken);
    return true;
  }

 private:
  static std::string Trimmed(const std::string& token) {
    std::size_t first = 0;
    std::size_t end = token.size();
    while (first < end && static_cast<unsigned char>(token[first]) <= 32) ++first;
    while (end > first && static_cast<unsigned char>(token[end - 1]) <= 32) --end;
    return token.substr(first, end - first);
  }

  std::string rest_;
};

// The host as the governor sees it, read as the module reads an ASCII host: the
// UTF-16 list walked where it lies, the replies handed out in list order and read
// straight from UTF-16; no commands.
class PreparedHost final : public vex::GovernorHost {
 public:
  explicit PreparedHost(const Workload& workload) : workload_(workload) {}

  vex::Status RequestIdList() noexcept override {
    walk_ = vex::AsciiIdListWalk<char16_t>(workload_.wide_list);
    next_ = 0;
    return vex::Ok();
  }
  vex::Result<std::optional<std::int32_t>> ReadNextSpeed() noexcept override {
    std::u16string_view id;
    if (walk_.Next(id) != vex::AsciiIdListWalk<char16_t>::Step::kId) return std::optional<std::int32_t>();
    benchmark::DoNotOptimize(id);
    const vex::PlainSpeed plain = vex::ReadPlainSpeedOfAsciiReply(workload_.wide_replies[next_++]);
    if (!plain.read) return std::optional<std::int32_t>(0);  // a misread, which CheckTotal reports
    return std::optional<std::int32_t>(plain.speed);
  }
  vex::Status StartAll() noexcept override { Fail("StartAll"); }
  vex::Status StopAll() noexcept override { Fail("StopAll"); }

 private:
  [[noreturn]] static void Fail(const char* command) {
    std::fprintf(stderr, "the benchmark's downloads are fast enough that %s never comes\n", command);
    std::abort();
  }

  const Workload& workload_;
  vex::AsciiIdListWalk<char16_t> walk_{{}};
  std::size_t next_ = 0;
};

// The sums stay above the minimum and nothing is ever stopped, so the governor never
// reads its clock.
class ZeroClock final : public vex::Clock {
 public:
  vex::Instant Now() noexcept override { return 0; }
};

// The total that every reading of the workload's replies must give: a speed that
// failed or was left undecided would spoil it, and the figure with it.
std::int32_t TotalSpeed(std::int64_t count) {
  std::int32_t total = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
    total += static_cast<std::int32_t>(vexbench::SpeedOf(i));
  return total;
}

void CheckTotal(benchmark::State& state, std::int32_t total) {
  if (total != TotalSpeed(state.range(0))) state.SkipWithError("a speed was misread");
}

void CountIds(benchmark::State& state, std::int64_t ids) {
  if (ids != state.range(0)) state.SkipWithError("the walk did not yield every ID");
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["per_id"] =
      benchmark::Counter(static_cast<double>(state.range(0)),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ListWalk(benchmark::State& state) {
  const Workload& workload = WorkloadOf(state.range(0));
  std::int64_t ids = 0;
  for (auto _ : state) {
    ids = 0;
    vex::IdListWalk walk(workload.list);
    std::string_view id;
    while (walk.Next(id)) {
      benchmark::DoNotOptimize(id);
      ++ids;
    }
  }
  CountIds(state, ids);
}

// The UTF-16 list where it lies, as the module walks an ASCII list.
void ListWalkUtf16(benchmark::State& state) {
  const Workload& workload = WorkloadOf(state.range(0));
  std::int64_t ids = 0;
  for (auto _ : state) {
    ids = 0;
    vex::AsciiIdListWalk<char16_t> walk(workload.wide_list);
    std::u16string_view id;
    while (walk.Next(id) == vex::AsciiIdListWalk<char16_t>::Step::kId) {
      benchmark::DoNotOptimize(id);
      ++ids;
    }
  }
  CountIds(state, ids);
}

void CopyingWalk(benchmark::State& state) {
  const Workload& workload = WorkloadOf(state.range(0));
  std::int64_t ids = 0;
  for (auto _ : state) {
    ids = 0;
    CopyingListWalk walk(workload.list);
    std::string id;
    while (walk.Next(id)) {
      benchmark::DoNotOptimize(id);
      ++ids;
    }
  }
  CountIds(state, ids);
}

void SpeedParsing(benchmark::State& state) {
  const Workload& workload = WorkloadOf(state.range(0));
  std::int32_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (const std::string& reply : workload.replies) {
      const vex::Result<std::int32_t> speed = vex::ReadSpeed(reply);
      sum += speed.ok() ? *speed : 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  CheckTotal(state, sum);
  CountIds(state, state.range(0));
}

// The speeds read straight from the UTF-16 replies, as the module reads ASCII ones.
void SpeedParsingUtf16(benchmark::State& state) {
  const Workload& workload = WorkloadOf(state.range(0));
  std::int32_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (const std::u16string& reply : workload.wide_replies) {
      const std::optional<vex::Result<std::int32_t>> speed = vex::ReadSpeedOfAsciiReply(reply);
      sum += speed && speed->ok() ? **speed : 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  CheckTotal(state, sum);
  CountIds(state, state.range(0));
}

// The plain numbers of the UTF-16 replies, as the module reads nearly every reply.
void PlainSpeedParsingUtf16(benchmark::State& state) {
  const Workload& workload = WorkloadOf(state.range(0));
  std::int32_t sum = 0;
  for (auto _ : state) {
    sum = 0;
    for (const std::u16string& reply : workload.wide_replies)
      sum += vex::ReadPlainSpeedOfAsciiReply(reply).speed;
    benchmark::DoNotOptimize(sum);
  }
  CheckTotal(state, sum);
  CountIds(state, state.range(0));
}

// The whole of one run of the governor, over replies that are already there.
void WalkAndSpeeds(benchmark::State& state) {
  const Workload& workload = WorkloadOf(state.range(0));
  PreparedHost host(workload);
  ZeroClock clock;
  const vex::GovernorSettings settings{60, 5, 10, false};
  vex::GovernorState governor;
  std::int32_t sum = 0;
  for (auto _ : state) {
    const vex::Result<std::int32_t> run = vex::GovernSpeed(host, clock, settings, governor);
    sum = run.ok() ? *run : 0;
    benchmark::DoNotOptimize(sum);
  }
  CheckTotal(state, sum);
  CountIds(state, state.range(0));
}

void CopyingWalkAndSpeeds(benchmark::State& state) {
  const Workload& workload = WorkloadOf(state.range(0));
  std::int32_t sum = 0;
  for (auto _ : state) {
    CopyingListWalk walk(workload.list);
    std::string id;
    std::size_t next = 0;
    sum = 0;
    while (walk.Next(id)) {
      const vex::Result<std::int32_t> speed = vex::ReadSpeed(workload.replies[next++]);
      sum += speed.ok() ? *speed : 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  CheckTotal(state, sum);
  CountIds(state, state.range(0));
}

struct Family {
  const char* name;
  const char* label;
  void (*body)(benchmark::State&);
};

constexpr Family kFamilies[] = {
    {"ListWalk", "list walk, working text", ListWalk},
    {"ListWalkUtf16", "list walk, UTF-16 where it lies", ListWalkUtf16},
    {"CopyingWalk", "list walk, copying baseline", CopyingWalk},
    {"SpeedParsing", "speed parsing, working text", SpeedParsing},
    {"SpeedParsingUtf16", "speed parsing, straight from UTF-16", SpeedParsingUtf16},
    {"PlainSpeedParsingUtf16", "plain speeds, straight from UTF-16", PlainSpeedParsingUtf16},
    {"WalkAndSpeeds", "walk and speeds (GovernSpeed)", WalkAndSpeeds},
    {"CopyingWalkAndSpeeds", "walk and speeds, copying baseline", CopyingWalkAndSpeeds},
};

// The console's usual lines, and the time of one iteration of every run kept for the
// summary.
class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(OO_Tabular) {}  // plain text: the output goes to logs

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      const std::int64_t ids = std::stoll(run.run_name.args);
      seconds_[run.run_name.function_name][ids] =
          run.real_accumulated_time / static_cast<double>(run.iterations);
    }
  }

  bool Ran(const std::string& family) const {
    const auto runs = seconds_.find(family);
    return runs != seconds_.end() && runs->second.size() == std::size(kSizes);
  }

  double NanosecondsPerId(const std::string& family, std::int64_t ids) const {
    return seconds_.at(family).at(ids) * 1e9 / static_cast<double>(ids);
  }

  // The time of a whole walk over 100,000 IDs against one over 1,000.
  double Growth(const std::string& family) const {
    return seconds_.at(family).at(100000) / seconds_.at(family).at(1000);
  }

 private:
  std::map<std::string, std::map<std::int64_t, double>> seconds_;
};

void PrintSummary(const SummaryReporter& reporter) {
  std::printf("\nns per ID (real time)                   %10s %10s %10s %16s\n", "10", "1,000", "100,000",
              "growth 100k/1k");
  for (const Family& family : kFamilies) {
    if (!reporter.Ran(family.name)) continue;
    std::printf("%-38s", family.label);
    for (std::int64_t ids : kSizes) std::printf(" %10.1f", reporter.NanosecondsPerId(family.name, ids));
    std::printf(" %16.1f\n", reporter.Growth(family.name));
  }
  std::printf(
      "growth = time of one walk over 100,000 IDs / time of one walk over 1,000 IDs; the list grows\n"
      "100-fold (IDs of one width), so 100 is linear and 10,000 quadratic\n");
  // The module's own walk: an ASCII list where it lies.
  if (reporter.Ran("ListWalkUtf16")) {
    std::printf("walk-growth-100k/1k: %.1f\n", reporter.Growth("ListWalkUtf16"));
  }
  if (reporter.Ran("CopyingWalk")) {
    std::printf("walk-baseline-growth-100k/1k: %.1f\n", reporter.Growth("CopyingWalk"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (const Family& family : kFamilies) {
    benchmark::internal::Benchmark* benchmark = benchmark::RegisterBenchmark(family.name, family.body);
    for (std::int64_t ids : kSizes) benchmark->Arg(ids);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintSummary(reporter);
  return 0;
}
