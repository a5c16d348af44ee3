// TaskChain: asynchronous tasks run strictly one after another, in the order they were added;
// each starts on the given queue once the previous one has called its `done`.
// Thread-safe. A task whose chain is gone still runs to its end, but nothing follows it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/serial_queue.h"

namespace tavlio {

class TaskChain {
 public:
  using Task = std::function<void(std::function<void()> done)>;
  explicit TaskChain(std::shared_ptr<SerialQueue> queue);
  void enqueue(Task task);
  // True while a task runs or waits.
  bool busy() const;

 private:
  struct State {
    std::shared_ptr<SerialQueue> queue;
    mutable std::mutex lock;
    std::deque<Task> pending;
    bool running = false;
  };
  static void runNext(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace tavlio
