// Time by the performance counter, the finest clock Windows has. A system without
// one reports a frequency of 0: no time is then told rather than a division by it.
#pragma once

#include <windows.h>

namespace vex {

inline LONGLONG PerformanceNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

inline double PerformanceSeconds(LONGLONG ticks) {
  LARGE_INTEGER frequency;
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0) return 0;
  return static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

class Stopwatch {
 public:
  Stopwatch() : started_(PerformanceNow()) {}
  double seconds() const { return PerformanceSeconds(PerformanceNow() - started_); }

 private:
  LONGLONG started_;
};

}  // namespace vex
