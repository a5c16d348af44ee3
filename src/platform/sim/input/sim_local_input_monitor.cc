#include "platform/sim/input/sim_local_input_monitor.h"

namespace tavlio {

class SimLocalInputMonitor::Watch : public LocalInputWatch {
 public:
  explicit Watch(std::shared_ptr<Watcher> w) : watcher_(std::move(w)) {}

 private:
  std::shared_ptr<Watcher> watcher_;
};

std::unique_ptr<LocalInputWatch> SimLocalInputMonitor::start(
    std::shared_ptr<SerialQueue> queue,
    std::function<void(const LocalPointerEvent&)> handler) {
  if (unavailable_)
    return nullptr;
  ++starts_;
  auto watcher = std::make_shared<Watcher>(Watcher{std::move(queue), std::move(handler)});
  watchers_.push_back(watcher);
  return std::make_unique<Watch>(watcher);
}

void SimLocalInputMonitor::emit(const LocalPointerEvent& event) {
  for (const auto& weak : watchers_) {
    auto watcher = weak.lock();
    if (!watcher)
      continue;
    std::weak_ptr<Watcher> w = watcher;
    watcher->queue->async([w, event] {
      if (auto live = w.lock())
        live->handler(event);
    });
  }
}

int SimLocalInputMonitor::activeWatches() const {
  int n = 0;
  for (const auto& weak : watchers_)
    n += weak.expired() ? 0 : 1;
  return n;
}

}  // namespace tavlio
