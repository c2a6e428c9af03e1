// Instants of local wall-clock time as whole milliseconds, date included.
//
// The clock reads hours, minutes, seconds and milliseconds of a calendar day; the
// governor adds seconds to such readings and compares the results. Keeping the date
// in the number makes a pause that crosses midnight end on time, and whole
// milliseconds make "a reading equal to the planned instant" an exact comparison.
#pragma once

#include <cstdint>

namespace vex {

// Milliseconds since 1601-01-01 00:00:00.000 local time (the epoch of FILETIME).
// The zero instant, which the governor's state holds before its first stop, is
// midnight of that long-gone day: it shows as 0:00:00 and holds nothing back.
using Instant = std::int64_t;

constexpr std::int64_t kMillisecondsPerDay = 86'400'000;

struct CivilTime {
  int year;         // 1601 and later
  int month;        // 1..12
  int day;          // 1..31
  int hour;         // 0..23
  int minute;       // 0..59
  int second;       // 0..59
  int millisecond;  // 0..999
};

Instant InstantFromCivil(const CivilTime& time) noexcept;

// The instant `seconds` later (earlier for a negative count).
constexpr Instant AddSeconds(Instant instant, std::int64_t seconds) {
  return instant + seconds * 1000;
}

// Milliseconds since the start of the instant's day, 0..86'399'999.
std::int64_t MillisecondOfDay(Instant instant) noexcept;

// Something that reads the local wall clock afresh at every call.
class Clock {
 public:
  virtual Instant Now() noexcept = 0;

 protected:
  ~Clock() = default;
};

}  // namespace vex
