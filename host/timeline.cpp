/*
 * Keeps the record of a replay: one row per event for the CSV, plus running counts and pause
 * lengths for the summary. Add takes events in time order and passes their commands to Stop and
 * Restart, which update the pause state and print a line. PhaseAt then reads that state to label
 * the row.
 */
#include "host/timeline.h"

#include "harness/console.h"
#include "host/local_time.h"
#include "replay/joined.h"

namespace vex::zvhost {
namespace {

std::string Counted(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::int64_t SpeedMinimum(const StoredSettings& settings) {
  // Widened before multiplying: a SpeedMin of 3,000,000 gives 3,000,000,000, which would overflow
  // 32 bits.
  return std::int64_t{settings.SpeedMin} * 1000;
}

}  // namespace

std::string SettingsText(const StoredSettings& settings) {
  return "StartForTime=" + std::to_string(settings.StartForTime) +
         " SpeedMin=" + std::to_string(settings.SpeedMin) + " Delay=" + std::to_string(settings.Delay);
}

void Timeline::Add(const EventRecord& event) {
  for (const std::string& command : event.commands) {
    // Commands are applied before the row is built, so the row of an event that stops the
    // downloads already reads "paused".
    if (command == "StopAll") Stop(event);
    if (command == "StartAll") Restart(event);
  }
  rows_.push_back({event.clock, event.reported, event.offered, Joined(event.commands), PhaseAt(event.clock)});
}

std::string Timeline::Prefix(const EventRecord& event) const {
  return "== " + DateTimeText(event.clock) + " +" + std::to_string(event.second) + "s ";
}

void Timeline::Stop(const EventRecord& event) {
  ++stops_;
  if (!first_stop_) first_stop_ = event.clock;
  stopped_at_ = event.clock;
  planned_restart_.reset();
  // With StartForTime 60, a stop at 14:02:10 plans the restart for 14:03:10. Without settings
  // there is no plan, and so no ramp-up phase later.
  if (settings_) planned_restart_ = AddSeconds(event.clock, settings_->StartForTime);
  PrintLine(Prefix(event) + "stop: total speed " + std::to_string(event.reported) +
            (settings_ ? " (minimum " + std::to_string(SpeedMinimum(*settings_)) + ")" : ""));
}

void Timeline::Restart(const EventRecord& event) {
  ++restarts_;
  std::string after;
  // A restart with no stop before it is counted but adds no paused time.
  if (stopped_at_) {
    const std::int64_t stopped = event.clock - *stopped_at_;
    stopped_milliseconds_ += stopped;
    after = ", " + std::to_string(stopped / 1000) + " s after the stop";
  }
  stopped_at_.reset();
  PrintLine(Prefix(event) + "restart: total speed " + std::to_string(event.reported) + after);
}

const char* Timeline::PhaseAt(Instant clock) const {
  if (stopped_at_) return "paused";
  // The window includes its start and excludes its end: a restart planned for 14:03:10 with Delay
  // 10 labels 14:03:10 to 14:03:19. It runs from the planned time, not from the StartAll command.
  if (planned_restart_ && settings_ && clock >= *planned_restart_ &&
      clock < AddSeconds(*planned_restart_, settings_->Delay)) {
    return "ramp-up";
  }
  return "";
}

std::string Timeline::Csv() const {
  std::string csv = "time,total_speed,speed_min,event,offered,phase\n";
  // Without settings the column stays, but empty.
  const std::string minimum = settings_ ? std::to_string(SpeedMinimum(*settings_)) : "";
  for (const Row& row : rows_) {
    csv += DateTimeText(row.clock) + "," + std::to_string(row.reported) + "," + minimum + "," + row.commands +
           "," + std::to_string(row.offered) + "," + row.phase + "\n";
  }
  return csv;
}

// A pause still running at the end counts up to the end of the last second.
std::string Timeline::Summary() const {
  // Works on a copy, so asking for the summary does not change the running total.
  std::int64_t stopped = stopped_milliseconds_;
  // Stopped at 14:02:10 with a last row at 14:02:20, the pause counts 11 seconds.
  if (stopped_at_ && !rows_.empty()) stopped += AddSeconds(rows_.back().clock, 1) - *stopped_at_;
  std::string summary = Counted(stops_, "stop", "stops");
  if (first_stop_) summary += " (first at " + DateTimeText(*first_stop_) + ")";
  // Milliseconds are summed before the division, so two pauses of 1,500 ms give 3 s here although
  // their restart lines say 1 s each.
  summary += ", " + Counted(restarts_, "restart", "restarts") + ", " + std::to_string(stopped / 1000) +
             " s stopped in all";
  if (stopped_at_) summary += " (still stopped at the end)";
  return summary;
}

}  // namespace vex::zvhost
