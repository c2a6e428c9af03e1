// Scenarios for the reference host (zvhost): the downloads a host offers, second by
// second, and the host's side of them (list and info replies, StopAll, StartAll).
// Plain text in, plain text out: zvhost (host/) speaks to the plug-in through Windows.
//
// The file format is described at the top of scenario.cpp and in
// host/scenarios/README.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/instant.h"

namespace vex {

// A scenario or trace that cannot be read: the 1-based line and why.
class ScenarioError : public std::runtime_error {
 public:
  ScenarioError(int line, const std::string& reason);
  int line() const noexcept { return line_; }
  const std::string& reason() const noexcept { return reason_; }

 private:
  int line_;
  std::string reason_;
};

// What one listed download reports during a span: a speed that runs in a straight
// line from `first` at the span's first second to `last` at its last second, or no
// speed at all (its info reply then has no speed element).
struct SpeedPlan {
  std::size_t download = 0;  // index into Scenario::ids
  bool has_speed = true;
  std::int32_t first = 0;
  std::int32_t last = 0;
};

// Seconds first_second to last_second (inclusive) of the replay: the downloads that
// are listed then, in the order of Scenario::ids. A download without a plan is not
// listed.
struct Span {
  std::int32_t first_second = 0;
  std::int32_t last_second = 0;
  std::vector<SpeedPlan> plans;
};

struct Scenario {
  CivilTime start{};             // the clock at second 0
  std::vector<std::string> ids;  // every download, in list order
  std::vector<Span> spans;       // from second 0 to length - 1, without gaps
  std::int32_t length = 0;       // events happen at seconds 0 .. length - 1
};

// Throws ScenarioError.
Scenario ParseScenario(std::string_view text);

// A recorded speed trace ("time,total speed" per line) as a scenario of one download
// named "trace". `recorded_stops` counts the rows marked StopAll when the trace has
// an event column, as zvhost's own timeline does.
struct Trace {
  Scenario scenario;
  std::optional<std::int32_t> recorded_stops;
};

// Throws ScenarioError.
Trace ParseTrace(std::string_view text);

// The speed a plan gives at `second` of its span: rounded to the nearest whole
// number, halves away from zero.
std::int32_t PlannedSpeed(const SpeedPlan& plan, const Span& span, std::int32_t second);

// The host's downloads as a scenario drives them. StopAll stops every download
// listed at that moment; a stopped download reports 0 until StartAll, even while it
// is not listed, and one first listed after the StopAll runs.
class ScenarioDownloads {
 public:
  explicit ScenarioDownloads(const Scenario& scenario);

  // The second whose speeds the replies give; 0 .. length - 1.
  void MoveTo(std::int32_t second);

  // "GetDownloadIDsList": every listed ID followed by one space.
  std::string IdListReply() const;
  // "GetDownloadInfoByID": "<download><id>a</id><speed>4000</speed></download>".
  std::string InfoReply(std::string_view id) const;
  // The speed that InfoReply carries for this ID, if any.
  std::optional<std::int32_t> ReportedSpeed(std::string_view id) const;
  // What the listed downloads would report if none were stopped.
  std::int64_t OfferedTotal() const;

  void StopAll();
  void StartAll();
  bool AnyStopped() const;

 private:
  const SpeedPlan* PlanOf(std::string_view id) const;

  const Scenario& scenario_;
  const Span* span_ = nullptr;
  std::int32_t second_ = 0;
  std::vector<bool> stopped_;  // by index into Scenario::ids
};

}  // namespace vex
