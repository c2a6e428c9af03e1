// The replay's course: a line for every stop and restart, the CSV timeline and the
// closing sums (stops, restarts, time stopped).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/instant.h"
#include "core/stored_settings.h"
#include "host/scenario_host.h"

namespace vex::zvhost {

std::string SettingsText(const StoredSettings& settings);  // "StartForTime=60 SpeedMin=5 Delay=10"

class Timeline {
 public:
  // The settings the module runs with, when zvhost can tell.
  explicit Timeline(std::optional<StoredSettings> settings) : settings_(settings) {}

  // Prints the event's stop and restart lines and keeps its row.
  void Add(const EventRecord& event);

  // time,total_speed,speed_min,event,offered,phase: one row per event. The phase is
  // "paused" while the downloads stand stopped and "ramp-up" for Delay seconds from
  // the planned restart, when the settings are known.
  std::string Csv() const;

  // "1 stop (first at 2026-12-23 14:02:10), 1 restart, 60 s stopped in all"
  std::string Summary() const;

 private:
  struct Row {
    Instant clock;
    std::int64_t reported;
    std::int64_t offered;
    std::string commands;
    const char* phase;
  };

  void Stop(const EventRecord& event);
  void Restart(const EventRecord& event);
  const char* PhaseAt(Instant clock) const;
  std::string Prefix(const EventRecord& event) const;

  std::optional<StoredSettings> settings_;
  std::vector<Row> rows_;
  std::optional<Instant> stopped_at_;       // while the downloads stand stopped
  std::optional<Instant> planned_restart_;  // of the last stop, when the settings are known
  std::optional<Instant> first_stop_;
  int stops_ = 0;
  int restarts_ = 0;
  std::int64_t stopped_milliseconds_ = 0;
};

}  // namespace vex::zvhost
