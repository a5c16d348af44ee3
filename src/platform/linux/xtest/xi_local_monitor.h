// XiLocalMonitor: the local input monitor on X: XInput2 raw motion and wheel events on the root
// window, read on a reader thread of its own (one X connection per watch) and handed to the
// watch's queue. Each event says where the cursor is, how far the mouse moved (relative devices)
// and whether XTest posted it (the host's own events). Thread-safe.
#pragma once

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

 private:
  std::string display_;
  double scale_;
};

}  // namespace tavlio
