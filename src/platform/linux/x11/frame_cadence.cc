/*
 * Keeps ticks on a fixed grid counted from start(), so that a late tick does not shift the later
 * ones.
 */
#include "frame_cadence.h"

#include <algorithm>
#include <cmath>

namespace tavlio {

namespace {
constexpr double kMinimumInterval = 1e-3;
}

FrameCadence::FrameCadence(double interval) : interval_(std::max(interval, kMinimumInterval)) {}

void FrameCadence::start(double now) {
  deadline_ = now;
}

double FrameCadence::delayAfterTick(double now) {
  const double next = deadline_ + interval_;
  if (now < next) {
    deadline_ = next;
    return next - now;
  }
  // The latest grid point not after now, and the one after it.
  const double missed = std::floor((now - deadline_) / interval_);
  const double passed = deadline_ + missed * interval_;
  const double following = passed + interval_;
  // With interval 10 and deadline 0, a tick ending at 23 runs again at once for grid point 20; one
  // ending at 27 waits 3 for 30.
  if (following - now >= interval_ / 2) {
    deadline_ = passed;
    return 0;
  }
  deadline_ = following;
  return following - now;
}

}  // namespace tavlio
