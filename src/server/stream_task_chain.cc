#include "server/stream_task_chain.h"

#include <atomic>

namespace tavlio {

void StreamTaskChain::chain(Task task) {
  tasks_.push_back(std::move(task));
  if (running_)
    return;
  running_ = true;
  runNext();
}

void StreamTaskChain::runNext() {
  if (tasks_.empty()) {
    running_ = false;
    return;
  }
  auto next = std::move(tasks_.front());
  tasks_.pop_front();
  // The completion may come from any queue, and only the first call counts.
  std::weak_ptr<StreamTaskChain> weak = weak_from_this();
  auto queue = queue_;
  auto once = std::make_shared<std::atomic<bool>>(false);
  next([weak, queue, once] {
    if (once->exchange(true))
      return;
    queue->async([weak] {
      if (auto c = weak.lock())
        c->runNext();
    });
  });
}

}  // namespace tavlio
