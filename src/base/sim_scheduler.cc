/*
 * Runs queued work in virtual time on the caller's thread. All queues share one map ordered by due
 * time, and runOne() takes items from its front, moving the clock as it goes.
 */
#include "base/sim_scheduler.h"

namespace tavlio {

std::shared_ptr<SimQueue> SimScheduler::makeQueue(std::string label) {
  return std::make_shared<SimQueue>(*this, std::move(label));
}

void SimScheduler::post(SimQueue* q, double at, std::function<void()> fn, WorkHandle handle) {
  // The sequence number keeps items due at the same time in posting order. The weak `alive_`
  // reference lets runOne() drop work whose queue is gone.
  items_.emplace(std::make_pair(at, seq_++), Item{q, std::move(fn), std::move(handle), q->alive_});
}

bool SimScheduler::runOne(double limit) {
  if (items_.empty() || items_.begin()->first.first > limit)
    return false;
  // The item leaves the map before it runs, so its closure can post more work.
  auto node = items_.extract(items_.begin());
  Item& item = node.mapped();
  if (node.key().first > now_)
    now_ = node.key().first;
  // Dropped items still return true, so the calling loops carry on to the next one.
  if (item.alive.expired() || (item.handle && item.handle->isCancelled()))
    return true;
  const SimQueue* previous = current_;
  current_ = item.queue;
  item.fn();
  current_ = previous;
  return true;
}

int SimScheduler::runUntilIdle() {
  int n = 0;
  while (runOne(now_))
    ++n;
  return n;
}

void SimScheduler::advance(double seconds) {
  double target = now_ + seconds;
  while (runOne(target)) {
  }
  now_ = target;
}

SimQueue::SimQueue(SimScheduler& s, std::string label) : sched_(s), label_(std::move(label)) {}

void SimQueue::async(std::function<void()> fn) {
  sched_.post(this, sched_.now(), std::move(fn), nullptr);
}

WorkHandle SimQueue::after(double seconds, std::function<void()> fn) {
  auto handle = std::make_shared<WorkItem>();
  sched_.post(this, sched_.now() + (seconds < 0 ? 0 : seconds), std::move(fn), handle);
  return handle;
}

void SimQueue::sync(std::function<void()> fn) {
  const SimQueue* previous = sched_.current_;
  sched_.current_ = this;
  fn();
  sched_.current_ = previous;
}

}  // namespace tavlio
