// QtMainQueue: the main queue when the desktop interface runs: its work runs in Qt's event loop
// on the thread that made the application object, so the model, the server's callbacks and the
// windows share one thread. Callable from any thread; stop() drops what is still queued.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "base/serial_queue.h"

namespace tavlio {

class QtMainQueue : public SerialQueue, public std::enable_shared_from_this<QtMainQueue> {
 public:
  // Made on the thread that runs the event loop, after the application object.
  static std::shared_ptr<QtMainQueue> create();
  ~QtMainQueue() override;

  void async(std::function<void()> fn) override;
  WorkHandle after(double seconds, std::function<void()> fn) override;
  void sync(std::function<void()> fn) override;
  bool isCurrent() const override;
  double now() const override;
  const std::string& label() const override { return label_; }
  // No work runs after this; the event loop is asked to end.
  void stop();

 private:
  QtMainQueue() = default;
  struct Impl;
  std::shared_ptr<Impl> impl_;
  std::string label_ = "main";
};

}  // namespace tavlio
