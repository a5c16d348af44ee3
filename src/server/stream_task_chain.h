// StreamTaskChain: the screen's stream stops and restarts, run one after another. Each task gets
// a completion it calls once, from any queue; the next task starts on the server's queue after
// it. Used on the server's queue; owned by the live session, its completions hold it weakly.
#pragma once

#include <deque>
#include <functional>
#include <memory>

#include "base/serial_queue.h"

namespace tavlio {

class StreamTaskChain : public std::enable_shared_from_this<StreamTaskChain> {
 public:
  using Task = std::function<void(std::function<void()> done)>;
  explicit StreamTaskChain(std::shared_ptr<SerialQueue> queue) : queue_(std::move(queue)) {}

  // Runs `task` now when nothing runs, else after the tasks before it.
  void chain(Task task);

 private:
  void runNext();

  std::shared_ptr<SerialQueue> queue_;
  std::deque<Task> tasks_;
  bool running_ = false;
};

}  // namespace tavlio
