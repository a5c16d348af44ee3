/*
 * Builds a repeating timer from one-shot delayed work: each firing schedules the next and then
 * runs the tick. The state is shared, and its mutex guards the cancelled flag and the pending
 * handle.
 */
#include "base/serial_queue.h"

#include <mutex>

namespace tavlio {

struct RepeatingTimer::State : std::enable_shared_from_this<State> {
  SerialQueue* queue;
  double interval;
  std::function<void()> tick;
  std::mutex mu;
  WorkHandle pending;
  bool cancelled = false;

  void arm(double delay) {
    // The queued closure holds only a weak reference, so pending work does not keep the state
    // alive.
    std::weak_ptr<State> weak = shared_from_this();
    std::lock_guard<std::mutex> lock(mu);
    if (cancelled)
      return;
    pending = queue->after(delay, [weak] {
      auto self = weak.lock();
      if (!self)
        return;
      {
        std::lock_guard<std::mutex> lock(self->mu);
        if (self->cancelled)
          return;
      }
      // Arming comes before the tick so that a tick calling cancel() also stops the next firing.
      // The lock is released first because arm() takes it again.
      self->arm(self->interval);
      self->tick();
    });
  }
};

RepeatingTimer::RepeatingTimer(SerialQueue& queue,
                               double firstDelay,
                               double interval,
                               std::function<void()> tick)
    : state_(std::make_shared<State>()) {
  state_->queue = &queue;
  state_->interval = interval;
  state_->tick = std::move(tick);
  state_->arm(firstDelay);
}

RepeatingTimer::~RepeatingTimer() {
  cancel();
}

void RepeatingTimer::cancel() {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->cancelled = true;
  if (state_->pending)
    state_->pending->cancel();
}

}  // namespace tavlio
