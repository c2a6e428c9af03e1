/*
 * Judges counts taken during a run in two ways that must agree: a line fitted through all points
 * gives the rate, and the differences between chosen points show whether each part grew.
 */
#include "validator/growth.h"

namespace vex::validate {

double SlopePerEvent(const std::vector<GrowthPoint>& points) {
  const double n = static_cast<double>(points.size());
  double x_sum = 0, y_sum = 0;
  for (const GrowthPoint& p : points) {
    x_sum += p.raised;
    y_sum += static_cast<double>(p.count);
  }
  double xy = 0, xx = 0;
  for (const GrowthPoint& p : points) {
    const double dx = p.raised - x_sum / n;
    xy += dx * (static_cast<double>(p.count) - y_sum / n);
    xx += dx * dx;
  }
  // xx is 0 when there are no points or all share one event count; the slope is then 0 instead of
  // a division by zero.
  return xx > 0 ? xy / xx : 0;
}

std::vector<long long> GrowthByPart(const std::vector<GrowthPoint>& points, int parts) {
  std::vector<long long> growth;
  const std::size_t last = points.size() - 1;
  for (std::size_t part = 0; part < static_cast<std::size_t>(parts); ++part) {
    // Neighbouring parts share a point: 11 points in 4 parts are cut at 0, 2, 5, 7 and 10.
    const std::size_t from = last * part / static_cast<std::size_t>(parts);
    const std::size_t to = last * (part + 1) / static_cast<std::size_t>(parts);
    growth.push_back(points[to].count - points[from].count);
  }
  return growth;
}

int PartsGrown(const std::vector<long long>& growth) {
  int grown = 0;
  for (const long long g : growth) grown += g > 0;
  return grown;
}

bool GrowsSteadily(const std::vector<GrowthPoint>& points, int parts, double least_per_event, double least) {
  const double slope = SlopePerEvent(points);
  const double events = points.back().raised - points.front().raised;
  return PartsGrown(GrowthByPart(points, parts)) == parts && slope >= least_per_event &&
         slope * events >= least;
}

}  // namespace vex::validate
