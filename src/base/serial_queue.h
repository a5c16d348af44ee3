// SerialQueue: the unit of concurrency. Work posted to one queue runs one item at a time, in order.
// Components receive the queues they use; none creates threads or reads the clock by itself.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace tavlio {

// Handle of delayed work; cancel() before it runs and it never runs. Safe from any thread.
// A queue may pass `release`, run once on the first cancel(), to free what the pending work
// holds (its timer and closure) at once instead of at its deadline.
class WorkItem {
 public:
  WorkItem() = default;
  explicit WorkItem(std::function<void()> release) : release_(std::move(release)) {}
  void cancel() {
    if (!cancelled_.exchange(true) && release_)
      release_();
  }
  bool isCancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
  const std::function<void()> release_;
};
using WorkHandle = std::shared_ptr<WorkItem>;

class SerialQueue {
 public:
  virtual ~SerialQueue() = default;

  // Runs fn later on this queue. Callable from any thread.
  virtual void async(std::function<void()> fn) = 0;
  // Runs fn on this queue after `seconds` (monotonic); the handle cancels it.
  virtual WorkHandle after(double seconds, std::function<void()> fn) = 0;
  // Runs fn on this queue and waits for it. Never call from the queue itself.
  virtual void sync(std::function<void()> fn) = 0;
  // True when the caller runs on this queue.
  virtual bool isCurrent() const = 0;
  // Monotonic seconds.
  virtual double now() const = 0;
  virtual const std::string& label() const = 0;
};

// A repeating timer on a queue: first tick after `firstDelay`, then every `interval`.
// cancel() (or destruction) stops it; a tick already queued then does nothing.
class RepeatingTimer {
 public:
  RepeatingTimer(SerialQueue& queue,
                 double firstDelay,
                 double interval,
                 std::function<void()> tick);
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;
  void cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tavlio
