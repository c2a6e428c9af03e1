/*
 * Turns a calendar date and time into one signed count of milliseconds by counting whole days
 * first, and takes the time of day back out of such a count.
 */
#include "core/instant.h"

namespace vex {
namespace {

// Days from 1601-01-01 to the given date of the proleptic Gregorian calendar
// (Howard Hinnant's days_from_civil, shifted to the FILETIME epoch).
std::int64_t DaysSince1601(int year, int month, int day) noexcept {
  // Years run from March, so a leap day falls at the end; 1601-01-01 gives y = 1600, day_of_year =
  // 306 and a result of 0.
  const std::int64_t y = year - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t shifted_month = month > 2 ? month - 3 : month + 9;
  const std::int64_t day_of_year = (153 * shifted_month + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const std::int64_t days_since_1970 = era * 146097 + day_of_era - 719468;
  constexpr std::int64_t kDays1601To1970 = 134774;
  return days_since_1970 + kDays1601To1970;
}

}  // namespace

Instant InstantFromCivil(const CivilTime& t) noexcept {
  return DaysSince1601(t.year, t.month, t.day) * kMillisecondsPerDay + t.hour * 3'600'000LL +
         t.minute * 60'000LL + t.second * 1'000LL + t.millisecond;
}

std::int64_t MillisecondOfDay(Instant instant) noexcept {
  std::int64_t ms = instant % kMillisecondsPerDay;
  // The remainder takes the dividend's sign, so -1 becomes 86'399'999.
  return ms < 0 ? ms + kMillisecondsPerDay : ms;
}

}  // namespace vex
