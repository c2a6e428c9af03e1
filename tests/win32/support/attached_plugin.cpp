/*
 * Sends events to the plug-in and reads its start and stop commands from the requests the fake
 * host recorded. ProbeSettings checks settings this way, moving the clock to just before and onto
 * each limit; each step relies on the state the last one left.
 */
#include "attached_plugin.h"

namespace vextest {

// Members are built in declaration order, so library is ready before clock and plugin use it.
AttachedPlugin::AttachedPlugin() : clock(library.module()), plugin(library.NewObject()) {}

AttachedPlugin::~AttachedPlugin() {
  // Runs before the members are destroyed, while library still exists.
  if (plugin) plugin->lpVtbl->Release(plugin);
}

void AttachedPlugin::Attach() {
  plugin->lpVtbl->AttachHost(plugin, host.get());
}
void AttachedPlugin::Detach() {
  plugin->lpVtbl->DetachHost(plugin);
}
void AttachedPlugin::Event() {
  plugin->lpVtbl->HandleEvent(nullptr, plugin, nullptr, nullptr);
}

Commands AttachedPlugin::EventWithSpeeds(std::vector<long long> speeds) {
  host.ServeSpeeds(std::move(speeds));
  // Drops earlier requests, so the loop below sees this event's alone.
  host.Forget();
  Event();
  Commands commands;
  for (const vex::HostRequest& call : host.requests()) {
    if (call.action == L"StartAll" || call.action == L"StopAll") commands.push_back(call.action);
  }
  return commands;
}

namespace {

std::string Describe(const Commands& commands) {
  std::string text = "[";
  for (const std::wstring& c : commands)
    text += (text.size() > 1 ? " " : "") + std::string(c.begin(), c.end());
  return text + "]";
}

}  // namespace

std::string ProbeSettings(AttachedPlugin& p, int start_for_time, int speed_min, int delay) {
  std::string differences;
  auto expect = [&](const char* step, const Commands& got, const Commands& wanted) {
    if (got != wanted)
      differences += std::string(step) + ": got " + Describe(got) + " wanted " + Describe(wanted) + "; ";
  };
  p.clock.Set(2026, 12, 23, 10, 0, 0);
  if (speed_min == 0) {
    expect("SpeedMin 0: a sum of 1", p.EventWithSpeeds({1}), kNone);
    return differences;
  }
  const long long minimum = speed_min * 1000LL;
  expect("SpeedMin: a sum equal to the minimum", p.EventWithSpeeds({minimum}), kNone);
  expect("SpeedMin: a sum just below it", p.EventWithSpeeds({minimum - 1}), kStop);
  // With start_for_time 5, this lands 4999 ms after the stop, and the next step makes it 5000.
  p.clock.Advance(start_for_time * 1000LL - 1);
  expect("StartForTime: 1 ms before the restart", p.EventWithSpeeds({minimum}), kNone);
  p.clock.Advance(1);
  expect("StartForTime: the restart instant", p.EventWithSpeeds({minimum}), kStart);
  if (delay > 0) {
    p.clock.Advance(delay * 1000LL - 1);
    expect("Delay: 1 ms before the ramp-up ends", p.EventWithSpeeds({minimum - 1}), kNone);
    p.clock.Advance(1);
  }
  // With delay 0 the clock has not moved since the start, so the stop is due at once.
  expect("Delay: the end of the ramp-up", p.EventWithSpeeds({minimum - 1}), kStop);
  return differences;
}

}  // namespace vextest
