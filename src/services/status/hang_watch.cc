/*
 * Measures how long the main queue has gone without answering and asks for a relaunch past the
 * limit. Each tick first judges the last heartbeat, then sends a new question through the main
 * queue and back, so that lastBeat_ is updated on the watch queue.
 */
#include "services/status/hang_watch.h"

#include <algorithm>

namespace tavlio {

HangWatch::HangWatch(SerialQueue& watchQueue,
                     SerialQueue& mainQueue,
                     DebuggerProbe& debugger,
                     Relauncher& relauncher)
    : watch_(watchQueue),
      main_(mainQueue),
      debugger_(debugger),
      relauncher_(relauncher),
      lastBeat_(watchQueue.now()),
      self_(std::make_shared<HangWatch*>(this)) {}

HangWatch::~HangWatch() {
  if (timer_)
    timer_->cancel();
  *self_ = nullptr;
}

void HangWatch::start() {
  if (timer_ || debugger_.isBeingTraced())
    return;
  timer_ = std::make_unique<RepeatingTimer>(watch_, kTick, kTick, [this] { tick(); });
}

void HangWatch::tick() {
  const double now = watch_.now();
  // With the last answer at 10 s, a tick at 40 s still passes (30 is not over 30) and one at 45 s
  // relaunches.
  if (now > lastBeat_ && now - lastBeat_ > kLimit) {
    relauncher_.relaunchAfterHang();
    // A real relaunch does not return; one that does has been asked once, and that is enough.
    timer_->cancel();
    return;
  }
  std::weak_ptr<HangWatch*> weak = self_;
  // Captures the queues and not this, since the watch may be gone by the time a slow main queue
  // gets here.
  main_.async([weak, &main = main_, &watch = watch_] {
    const double answered = main.now();
    watch.async([weak, answered] {
      std::shared_ptr<HangWatch*> self = weak.lock();
      if (self && *self)
        (*self)->lastBeat_ = std::max((*self)->lastBeat_, answered);
    });
  });
}

}  // namespace tavlio
