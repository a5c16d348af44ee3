// XiLocalMonitor: the local input monitor on X: XInput2 raw motion and wheel events on the root
// window, read on one reader thread with its own X connection, shared by every live watch of
// this monitor (pointer sharing and the pointer reports watch at the same time), and handed to
// each watch's queue. Each event says where the cursor is, how far the mouse moved (relative
// devices) and whether XTest posted it (the host's own events). The reader sleeps in poll()
// while nothing moves, and ends with the last watch. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/local_input_monitor.h"

namespace tavlio {

class XiLocalMonitor : public LocalInputMonitor {
 public:
  explicit XiLocalMonitor(std::string display = {}, double scale = 1)
      : display_(std::move(display)), scale_(scale > 0 ? scale : 1) {}
  std::unique_ptr<LocalInputWatch> start(
      std::shared_ptr<SerialQueue> queue,
      std::function<void(const LocalPointerEvent&)> handler) override;

  class Reader;

 private:
  std::shared_ptr<Reader> reader();

  std::string display_;
  double scale_;
  std::mutex mu_;                 // guards reader_
  std::weak_ptr<Reader> reader_;  // alive while a watch holds it
};

}  // namespace tavlio
