// The median of timed rounds: a slow moment of the machine moves it less than it
// moves the mean.
#pragma once

#include <algorithm>
#include <vector>

namespace vex {

// The middle value; of an even count, the upper of the two in the middle. `values`
// must not be empty.
inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace vex
