// zvhost's command interface: the scripted host (harness/scripted_host.h) over the
// scenario's downloads. It answers the four commands, prints each one it receives,
// and notes what an event asked and was told.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "abi/ZVPluginIntf.h"
#include "core/instant.h"
#include "harness/scripted_host.h"
#include "replay/scenario.h"

namespace vex::zvhost {

// One HandleEvent as the host saw it.
struct EventRecord {
  std::int32_t second = 0;
  Instant clock = 0;                   // the time the module was given (or the real clock)
  std::int64_t reported = 0;           // the speeds handed out in this event's info replies
  std::int64_t offered = 0;            // what the listed downloads give when none is stopped
  std::vector<std::string> commands;   // "StopAll", "StartAll", in the order received
  std::vector<std::wstring> failures;  // messages carried out of the module
};

class ScenarioHost : public ScriptedHost {
 public:
  ScenarioHost(ScenarioDownloads& downloads, bool print_commands);

  // Moves the downloads to the event's second and starts a fresh record.
  void BeginEvent(std::int32_t second, Instant clock);
  EventRecord& event() { return event_; }

 private:
  HostReply Serve(const HostRequest& request);
  std::wstring Answer(const std::wstring& action, const std::wstring& parameters);
  void Print(const std::string& what) const;

  ScenarioDownloads& downloads_;
  bool print_commands_;
  EventRecord event_;
};

}  // namespace vex::zvhost
