// SimLocalInputMonitor: the test plays the local user. emit() delivers an event to every live
// watch on its queue, as the desktop would. Thread-safe (one mutex).
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/local_input_monitor.h"

namespace tavlio {

class SimLocalInputMonitor : public LocalInputMonitor {
 public:
  std::unique_ptr<LocalInputWatch> start(
      std::shared_ptr<SerialQueue> queue,
      std::function<void(const LocalPointerEvent&)> handler) override;

  void emit(const LocalPointerEvent& event);
  int activeWatches() const;
  int startCount() const;
  void setUnavailable(bool unavailable);

 private:
  struct Watcher {
    std::shared_ptr<SerialQueue> queue;
    std::function<void(const LocalPointerEvent&)> handler;
  };
  class Watch;
  mutable std::mutex mu_;
  std::vector<std::weak_ptr<Watcher>> watchers_;
  int starts_ = 0;
  bool unavailable_ = false;
};

}  // namespace tavlio
