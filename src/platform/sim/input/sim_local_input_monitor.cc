/*
 * Fans simulated pointer events out to registered handlers, each on its own queue. The watch
 * object returned by start() owns the registration and the monitor keeps only a weak reference, so
 * dropping the watch is what unsubscribes.
 */
#include "platform/sim/input/sim_local_input_monitor.h"

namespace tavlio {

// Exists to hold the strong reference that keeps its handler registered.
class SimLocalInputMonitor::Watch : public LocalInputWatch {
 public:
  explicit Watch(std::shared_ptr<Watcher> w) : watcher_(std::move(w)) {}

 private:
  std::shared_ptr<Watcher> watcher_;
};

std::unique_ptr<LocalInputWatch> SimLocalInputMonitor::start(
    std::shared_ptr<SerialQueue> queue,
    std::function<void(const LocalPointerEvent&)> handler) {
  std::lock_guard<std::mutex> guard(mu_);
  if (unavailable_)
    return nullptr;
  ++starts_;
  auto watcher = std::make_shared<Watcher>(Watcher{std::move(queue), std::move(handler)});
  watchers_.push_back(watcher);
  return std::make_unique<Watch>(watcher);
}

void SimLocalInputMonitor::emit(const LocalPointerEvent& event) {
  // A copy, so the lock is not held while tasks are queued.
  std::vector<std::weak_ptr<Watcher>> watchers;
  {
    std::lock_guard<std::mutex> guard(mu_);
    watchers = watchers_;
  }
  for (const auto& weak : watchers) {
    auto watcher = weak.lock();
    if (!watcher)
      continue;
    // The task holds a weak reference too: a watch dropped after emit() but before the task runs
    // gets no call.
    std::weak_ptr<Watcher> w = watcher;
    watcher->queue->async([w, event] {
      if (auto live = w.lock())
        live->handler(event);
    });
  }
}

int SimLocalInputMonitor::activeWatches() const {
  std::lock_guard<std::mutex> guard(mu_);
  int n = 0;
  // Dropped watches leave expired entries in the list, so its size would overcount.
  for (const auto& weak : watchers_)
    n += weak.expired() ? 0 : 1;
  return n;
}

int SimLocalInputMonitor::startCount() const {
  std::lock_guard<std::mutex> guard(mu_);
  return starts_;
}

void SimLocalInputMonitor::setUnavailable(bool unavailable) {
  std::lock_guard<std::mutex> guard(mu_);
  unavailable_ = unavailable;
}

}  // namespace tavlio
