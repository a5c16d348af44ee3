// Deterministic virtual time for tests: one SimScheduler owns a monotonic clock and any number
// of SimQueues. Nothing runs until the test calls runUntilIdle() or advance(). Single-threaded:
// use from the test's thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "base/serial_queue.h"

namespace tavlio {

class SimQueue;

class SimScheduler {
 public:
  SimScheduler() = default;
  SimScheduler(const SimScheduler&) = delete;
  SimScheduler& operator=(const SimScheduler&) = delete;

  std::shared_ptr<SimQueue> makeQueue(std::string label);

  double now() const { return now_; }
  // Runs every item due now, including items those items post for now. Returns how many ran.
  int runUntilIdle();
  // Moves the clock forward by `seconds`, running every item that falls due on the way, in time
  // order, with the clock set to each item's time.
  void advance(double seconds);
  // Number of items waiting (cancelled ones included until their time comes).
  size_t pending() const { return items_.size(); }
  const SimQueue* current() const { return current_; }

 private:
  friend class SimQueue;
  void post(SimQueue* q, double at, std::function<void()> fn, WorkHandle handle);
  bool runOne(double limit);

  double now_ = 1000.0;  // non-zero so "never" (0) differs from the start
  uint64_t seq_ = 0;
  struct Item {
    SimQueue* queue;
    std::function<void()> fn;
    WorkHandle handle;
    std::weak_ptr<int> alive;
  };
  std::map<std::pair<double, uint64_t>, Item> items_;
  const SimQueue* current_ = nullptr;
};

class SimQueue : public SerialQueue {
 public:
  SimQueue(SimScheduler& s, std::string label);
  void async(std::function<void()> fn) override;
  WorkHandle after(double seconds, std::function<void()> fn) override;
  // Runs fn at once, as if on this queue.
  void sync(std::function<void()> fn) override;
  bool isCurrent() const override { return sched_.current() == this; }
  double now() const override { return sched_.now(); }
  const std::string& label() const override { return label_; }

 private:
  friend class SimScheduler;
  SimScheduler& sched_;
  std::string label_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tavlio
