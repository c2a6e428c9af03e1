// The speed governor: one run per host event measures the total speed of all
// downloads, restarts them when the pause it began is over, and stops them when the
// total is above zero but below the minimum.
#pragma once

#include <cstdint>
#include <optional>

#include "core/instant.h"
#include "core/result.h"
#include "core/stored_settings.h"

namespace vex {

// The settings file's three, and one that is never stored.
struct GovernorSettings : StoredSettings {
  bool DebugInfo = false;  // end every run with the status line
};

struct GovernorState {
  bool RestartOwed = false;  // the downloads stand stopped by us; a "StartAll" is owed
  Instant StartTime = 0;     // planned restart, and the start of the ramp-up
  Instant StopTime = 0;      // the last stop
};

// What one run needs of the host. After the list request, each ReadNextSpeed takes
// the list's next ID (by the walk of core/reply.h), asks for that download's info
// and reads its speed by the rules of core/reply.h, failing with their conversion
// error; nothing once the list is exhausted. So the next download is asked for only
// after the previous reply has been read, and the host keeps the list where it lies.
// A command's reply is not looked at; a command fails only when the host let go of
// the run inside it (FailureKind::HostLeft), as any of the four may.
class GovernorHost {
 public:
  virtual Status RequestIdList() noexcept = 0;
  virtual Result<std::optional<std::int32_t>> ReadNextSpeed() noexcept = 0;
  virtual Status StartAll() noexcept = 0;
  virtual Status StopAll() noexcept = 0;

 protected:
  ~GovernorHost() = default;
};

// One run: the queries, the restart test, the stop test, with `clock` read afresh
// for each instant. Returns the run's SumSpeed for the status line. A failed query
// or an unreadable speed ends the run and leaves `state` as it was; a failed command
// ends it too, and leaves `state` as it stood while the command ran.
Result<std::int32_t> GovernSpeed(GovernorHost& host, Clock& clock, const GovernorSettings& settings,
                                 GovernorState& state) noexcept;

}  // namespace vex
