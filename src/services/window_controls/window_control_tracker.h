// WindowControlTracker: the close and minimize controls of the frontmost application's window and
// its tabs' close buttons, published to the phone as numbered lists with a generation, and
// pressed on request. A list is published only when it differs from the previous one; a press
// naming an older generation is ignored.
// Threading: scanControls, pressControl and reset on the main queue; the accessibility reads and
// presses on the tracker's own queue ("kestrow.windowcontrols"), the only user of `apps`.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/serial_queue.h"
#include "platform/accessibility.h"
#include "protocol/records.h"

namespace tavlio {

struct WindowControlTrackerDeps {
  std::shared_ptr<SerialQueue> mainQueue;
  std::shared_ptr<SerialQueue> queue;    // the tracker's own
  std::shared_ptr<AccessibleApps> apps;  // used on `queue` only
};

class WindowControlTracker : public std::enable_shared_from_this<WindowControlTracker> {
 public:
  using Completion = std::function<void(int64_t generation, std::vector<WindowControl>)>;

  static std::shared_ptr<WindowControlTracker> create(WindowControlTrackerDeps deps);

  // Main queue: scans the frontmost window against `display` (global points); `completion`
  // runs on the main queue when a new list is published. Nothing while a scan is running.
  void scanControls(Rect display, Completion completion);
  // Main queue: presses control `id` of list `generation`, when that is the current one.
  void pressControl(int64_t generation, int64_t id);
  // Main queue: forgets the last list and its elements (the generation keeps counting), so the
  // next scan publishes again.
  void reset();

  int64_t generation() const { return generation_; }
  bool isBusy() const { return busy_; }

 private:
  explicit WindowControlTracker(WindowControlTrackerDeps deps) : deps_(std::move(deps)) {}

  WindowControlTrackerDeps deps_;
  // Main queue.
  int64_t generation_ = 0;
  std::vector<std::shared_ptr<AccessibleElement>> elements_;
  std::vector<WindowControl> last_;
  bool busy_ = false;
};

}  // namespace tavlio
