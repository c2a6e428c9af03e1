// Everything of the host's thread and process that a plug-in can change and that
// outlives the call that changed it, as one table of probes. A picture of every
// probe is taken before a stage (load, identity, attach, each event, Configure,
// detach, release, unload) and held against a picture taken after it; each change is
// told with the harm it does a host, and put back, so that the next stage is judged
// alone.
//
// Two kinds of such state are judged elsewhere, at the moment they harm: the
// registers and the floating-point state at every return (cpu-state), and the
// unhandled-exception filter and vectored handlers after unload (unload).
//
// Where Windows has no call that reads a piece back (the default DLL directories,
// the DLL directories added), its probe reads what the watch of the plug-in's own
// calls booked (harness/process_calls.h): the books begin empty before it loads.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vex::validate {

// One reading of a probe: `value` is what is compared and what the probe puts back
// from, in the probe's own form; `shown` is the same for a person.
struct Reading {
  std::wstring value;
  std::string shown;
};

struct StateProbe {
  const char* name;  // "the thread's priority"
  const char* harm;  // what a host meets when the state is left changed
  // The state now; nothing where this system has no way to show it.
  std::optional<Reading> (*read)();
  // Whether `after` is as good as `before` for the host. Null: the same value.
  bool (*unharmed)(const Reading& before, const Reading& after);
  // Gives the state back the value `before` read; false where it cannot.
  bool (*put_back)(const Reading& before);
};

const std::vector<StateProbe>& StateProbes();

// What one probe read once, or that it cannot read here.
struct ProbeReading {
  const StateProbe* probe;
  std::optional<Reading> reading;
};

struct StateChange {
  const StateProbe* probe;
  Reading before, after;
  bool put_back;  // the probe gave the state back its old value
};

class StatePicture {
 public:
  static StatePicture Take();

  // What changed since this picture was taken, each put back.
  std::vector<StateChange> ChangesSince() const;
  // The probes this system cannot read: "the thread's DPI awareness, ...".
  std::vector<std::string> Unshown() const;
  const std::vector<ProbeReading>& readings() const { return readings_; }

 private:
  std::vector<ProbeReading> readings_;
};

// "the thread's priority changed from normal (0) to highest (2) in AttachHost: the
// host's thread goes on at the priority the plug-in left it", and "; it could not be
// put back" where the probe could not.
std::string Describe(const StateChange& change, const std::string& during);

}  // namespace vex::validate
