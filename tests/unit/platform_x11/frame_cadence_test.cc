#include "platform/linux/x11/frame_cadence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tavlio {
namespace {

constexpr double kInterval = 1.0 / 60;

// Runs ticks on a virtual clock: each tick takes its entry of `durations` (seconds) and then
// sleeps for what the cadence says. The start time of every tick, in intervals from the first.
std::vector<double> tickStarts(const std::vector<double>& durations, double startAt = 500.0) {
  FrameCadence cadence(kInterval);
  cadence.start(startAt);
  std::vector<double> starts;
  double now = startAt;
  for (double d : durations) {
    starts.push_back((now - startAt) / kInterval);
    now += d;
    const double delay = cadence.delayAfterTick(now);
    EXPECT_GE(delay, 0);
    now += delay;
  }
  return starts;
}

void expectStarts(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], 1e-6) << "tick " << i;
}

TEST(FrameCadence, QuickTicksStayOnTheGrid) {
  expectStarts(tickStarts({0.002, 0.004, 0.0, 0.016, 0.003}), {0, 1, 2, 3, 4});
}

TEST(FrameCadence, SlowFrameDoesNotShiftTheFramesAfterIt) {
  // 20 ms at tick 2 ends 13.3 ms before the next free grid point: that frame is taken at once
  // (2 + 1.2 intervals), and the grid goes on at 4, 5, ... instead of slipping by 3.3 ms.
  expectStarts(tickStarts({0.002, 0.002, 0.020, 0.002, 0.002, 0.002}), {0, 1, 2, 3.2, 4, 5});
  // 30 ms ends 3.3 ms before grid point 4: waiting for it keeps frames half an interval apart.
  expectStarts(tickStarts({0.002, 0.002, 0.030, 0.002, 0.002}), {0, 1, 2, 4, 5});
}

TEST(FrameCadence, LongStallDropsMissedFramesInsteadOfBursting) {
  const auto starts = tickStarts({0.002, 0.100, 0.002, 0.002, 0.002, 0.002});
  // 100 ms from tick 1 ends at 7 intervals: taken at once, then back on the grid.
  expectStarts(starts, {0, 1, 7, 8, 9, 10});
  for (size_t i = 1; i < starts.size(); ++i)
    EXPECT_GE(starts[i] - starts[i - 1], 0.5 - 1e-9);
}

TEST(FrameCadence, AverageRateHoldsUnderSteadyHeavyTicks) {
  // Every tick takes 90 % of the interval: still one frame per interval, none lost.
  const std::vector<double> durations(600, 0.9 * kInterval);
  const auto starts = tickStarts(durations);
  EXPECT_NEAR(starts.back(), 599, 1e-6);
}

TEST(FrameCadence, NonsenseIntervalStillAdvances) {
  FrameCadence cadence(0);
  cadence.start(10);
  EXPECT_GT(cadence.interval(), 0);
  EXPECT_GT(cadence.delayAfterTick(10), 0);
}

}  // namespace
}  // namespace tavlio
