// The soak check's judgement of a count over a run (validator/growth.h), on counts
// laid out as the check takes them: after 20 events of warm-up, 21 points over 1000
// events. What grows at any steady period is a leak told with its rate; what grows
// once, or fills and then stays, is not.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "validator/growth.h"

namespace vextest {
namespace {

using vex::validate::GrowthPoint;

constexpr int kWarmUp = 20;
constexpr int kEvents = 1000;
constexpr int kPoints = 21;
constexpr double kNoLine = 99;  // a growth that no straight line fits

// The count after `raised` events.
using Counts = long long (*)(int raised);

std::vector<GrowthPoint> PointsOf(Counts run) {
  std::vector<GrowthPoint> points;
  for (int i = 0; i < kPoints; ++i) {
    const int raised = kWarmUp + i * kEvents / (kPoints - 1);
    points.push_back({raised, run(raised)});
  }
  return points;
}

TEST(SoakGrowth, ASteadyLeakIsToldAtItsRateAndAOneTimeGrowthIsNot) {
  struct Row {
    const char* name;
    Counts run;
    double least_per_event;  // as the soak asks of objects (0) and of handles (1/32)
    bool leaks;
    double per_event;  // the fitted slope, where it is one line's
  };
  const Row rows[] = {
      {"a block every event", [](int raised) { return 100LL + raised; }, 0, true, 1.0},
      {"a block every tenth event", [](int raised) { return 100LL + raised / 10; }, 0, true, 0.1},
      {"a block every 64th event", [](int raised) { return 100LL + raised / 64; }, 0, true, 1.0 / 64},
      {"a handle every 16th event", [](int raised) { return 40LL + raised / 16; }, 1.0 / 32, true, 1.0 / 16},
      {"a handle every 64th event, slower than Wine's own", [](int raised) { return 40LL + raised / 64; },
       1.0 / 32, false, 1.0 / 64},
      {"a cache made once, at event 300", [](int raised) { return raised >= 300 ? 356LL : 100LL; }, 0, false,
       kNoLine},
      {"a history that fills for 64 events past the warm-up",
       [](int raised) { return 100LL + std::min(raised, kWarmUp + 64); }, 0, false, kNoLine},
      {"nothing", [](int) { return 100LL; }, 0, false, 0},
      {"a count that falls", [](int raised) { return 5000LL - raised; }, 0, false, -1.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<GrowthPoint> points = PointsOf(row.run);
    EXPECT_EQ(vex::validate::GrowsSteadily(points, 3, row.least_per_event, 3), row.leaks);
    if (row.per_event != kNoLine) {
      EXPECT_NEAR(vex::validate::SlopePerEvent(points), row.per_event, 0.002);
    }
  }
}

TEST(SoakGrowth, TheRunSplitsIntoThirdsThatMeetAtPoints) {
  const std::vector<GrowthPoint> points = PointsOf([](int raised) { return static_cast<long long>(raised); });
  const std::vector<long long> growth = vex::validate::GrowthByPart(points, 3);
  ASSERT_EQ(growth.size(), 3u);
  long long total = 0;
  for (const long long part : growth) {
    EXPECT_GT(part, 250);
    total += part;
  }
  EXPECT_EQ(total, points.back().count - points.front().count);
  EXPECT_EQ(vex::validate::PartsGrown(growth), 3);
  EXPECT_EQ(vex::validate::PartsGrown({0, 12, 0}), 1);
}

}  // namespace
}  // namespace vextest
