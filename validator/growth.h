// How a count grows over a run of events, as the soak check judges it: counted at
// points of the run, its growth fitted by least squares and seen in each part of the
// run. A leak at any period (every event, every tenth, every 64th) grows in every part
// and fits a steady slope; a cache made once grows in one part alone.
#pragma once

#include <vector>

namespace vex::validate {

struct GrowthPoint {
  int raised;  // the events raised before the count
  long long count;
};

// The least-squares slope of the counts over the events: the growth per event.
double SlopePerEvent(const std::vector<GrowthPoint>& points);
// The growth in each of `parts` parts of the run, as its points split; at least two
// points.
std::vector<long long> GrowthByPart(const std::vector<GrowthPoint>& points, int parts);
int PartsGrown(const std::vector<long long>& growth);
// Whether it grew in every one of `parts` parts, by at least `least_per_event` an
// event and by `least` over the run.
bool GrowsSteadily(const std::vector<GrowthPoint>& points, int parts, double least_per_event, double least);

}  // namespace vex::validate
