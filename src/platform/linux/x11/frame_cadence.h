// When the capture timer fires: on a fixed grid of one frame interval from the first tick, read
// from the capture queue's clock, so that a slow grab or a late timer does not shift every
// later frame. Pure logic; the owner's queue only.
#pragma once

namespace tavlio {

class FrameCadence {
 public:
  explicit FrameCadence(double interval);
  // The first tick runs at `now`; the grid starts there.
  void start(double now);
  // Called when a tick ends at `now`: the delay until the next tick. Normally the next grid
  // point. When that has already passed (the tick ran long or started late), the frame is
  // taken at once if the grid point after it is still half an interval away, otherwise at that
  // grid point; points missed are dropped, never caught up in a burst.
  double delayAfterTick(double now);
  double interval() const { return interval_; }

 private:
  double interval_;
  double deadline_ = 0;  // the grid point of the tick that ran last
};

}  // namespace tavlio
