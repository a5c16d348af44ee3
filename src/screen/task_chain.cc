/*
 * Starts each task from the completion of the one before it: enqueue launches runNext only when
 * the chain is idle, and `done` calls runNext again. Queued work holds the shared State weakly, so
 * dropping the chain ends the succession.
 */
#include "screen/task_chain.h"

#include <atomic>

namespace tavlio {

TaskChain::TaskChain(std::shared_ptr<SerialQueue> queue) : state_(std::make_shared<State>()) {
  state_->queue = std::move(queue);
}

void TaskChain::enqueue(Task task) {
  {
    std::lock_guard<std::mutex> lock(state_->lock);
    state_->pending.push_back(std::move(task));
    if (state_->running)
      return;
    state_->running = true;
  }
  runNext(state_);
}

bool TaskChain::busy() const {
  std::lock_guard<std::mutex> lock(state_->lock);
  return state_->running;
}

void TaskChain::runNext(const std::shared_ptr<State>& state) {
  Task task;
  {
    std::lock_guard<std::mutex> lock(state->lock);
    // The flag falls under the lock that found the list empty, so a concurrent enqueue is either
    // seen here or starts the chain itself.
    if (state->pending.empty()) {
      state->running = false;
      return;
    }
    task = std::move(state->pending.front());
    state->pending.pop_front();
  }
  std::weak_ptr<State> weak = state;
  state->queue->async([weak, task = std::move(task)] {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    task([weak, finished] {
      // A task that reports twice must not start two successors.
      if (finished->exchange(true))
        return;
      if (auto s = weak.lock())
        runNext(s);
    });
  });
}

}  // namespace tavlio
