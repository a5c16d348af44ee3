// Wakes a queue when a file descriptor becomes readable, so that a connection with nothing to
// say costs nothing: a thread of its own waits in poll() and posts `onReadable` to the queue,
// then waits until that task has run (it is expected to read what arrived) before it polls
// again. No timer and no polling interval.
// Threading: create and stop on any thread but the watcher's own; onReadable runs on the queue
// and never starts once stop() has returned (stop on that queue to know it is not running).
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "base/serial_queue.h"

namespace tavlio {

class FdWakeup {
 public:
  FdWakeup(int fd, std::weak_ptr<SerialQueue> queue, std::function<void()> onReadable);
  ~FdWakeup();
  FdWakeup(const FdWakeup&) = delete;
  FdWakeup& operator=(const FdWakeup&) = delete;
  // Ends the watch and joins the thread. Idempotent.
  void stop();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace tavlio
