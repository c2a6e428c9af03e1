#include "core/governor.h"

namespace vex {
namespace {

// The governor's arithmetic is 32-bit and wraps around, as the host's own counters
// do; unsigned arithmetic gives the wrap without undefined behaviour.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t WrappingTimes1000(std::int32_t value) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) * 1000u);
}

// A failing reply ends the sum, and leaves the later downloads unasked.
//
// The one result of the module not taken apart by VEX_TRY: this loop runs once per
// download, and GCC copies the optional that VEX_TRY would yield through the stack,
// with a 32-bit load of its flag, a byte the callee stored alone, that the processor
// cannot forward from the store (clang keeps the copy in registers); under Wine that
// made a download about a tenth dearer. Read where the result lies, it costs nothing.
Result<std::int32_t> SumOfSpeeds(GovernorHost& host) noexcept {
  VEX_TRY(host.RequestIdList());
  std::int32_t sum = 0;
  for (;;) {
    Result<std::optional<std::int32_t>> speed = host.ReadNextSpeed();
    if (!speed.ok()) return speed.TakeFailure();
    if (!*speed) return sum;
    sum = WrappingAdd(sum, **speed);
  }
}

// The restart stays owed until StartAll has returned: a host that fails the command
// is still owed it.
Status RestartWhenDue(GovernorHost& host, Clock& clock, GovernorState& state) noexcept {
  if (clock.Now() < state.StartTime) return Ok();
  VEX_TRY(host.StartAll());
  state.RestartOwed = false;
  return Ok();
}

bool IsBelowMinimum(std::int32_t sum, std::int32_t speed_min) {
  return sum > 0 && sum < WrappingTimes1000(speed_min);
}

// The ramp-up counts from the planned restart, not from the StartAll actually sent.
// The stop instant is a fresh reading, taken after the ramp-up test.
Status StopAfterRampUp(GovernorHost& host, Clock& clock, const GovernorSettings& settings,
                       GovernorState& state) noexcept {
  const Instant ramp_end = AddSeconds(state.StartTime, settings.Delay);
  if (clock.Now() < ramp_end) return Ok();
  state.StopTime = clock.Now();
  state.StartTime = AddSeconds(state.StopTime, settings.StartForTime);
  VEX_TRY(host.StopAll());
  state.RestartOwed = true;
  return Ok();
}

}  // namespace

Result<std::int32_t> GovernSpeed(GovernorHost& host, Clock& clock, const GovernorSettings& settings,
                                 GovernorState& state) noexcept {
  const std::int32_t sum = VEX_TRY(SumOfSpeeds(host));
  if (state.RestartOwed) VEX_TRY(RestartWhenDue(host, clock, state));
  if (IsBelowMinimum(sum, settings.SpeedMin) && !state.RestartOwed)
    VEX_TRY(StopAfterRampUp(host, clock, settings, state));
  return sum;
}

}  // namespace vex
