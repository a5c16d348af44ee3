/*
 * Scans the front window away from the main queue and publishes its controls when the list
 * changed. The busy flag, last list, elements and generation belong to the main queue, so the
 * methods must be called there; the scan and the presses run on the tracker's own queue.
 */
#include "services/window_controls/window_control_tracker.h"

#include "services/window_controls/window_control_scan.h"

namespace tavlio {

std::shared_ptr<WindowControlTracker> WindowControlTracker::create(WindowControlTrackerDeps deps) {
  return std::shared_ptr<WindowControlTracker>(new WindowControlTracker(std::move(deps)));
}

void WindowControlTracker::scanControls(Rect display, Completion completion) {
  if (busy_ || !deps_.apps)
    return;
  busy_ = true;
  std::weak_ptr<WindowControlTracker> weak = weak_from_this();
  auto apps = deps_.apps;
  auto mainQueue = deps_.mainQueue;
  deps_.queue->async([weak, apps, mainQueue, display, completion = std::move(completion)] {
    // Without a frontmost application nothing is published (the last list stands).
    std::optional<ControlScan> scan;
    if (auto pid = apps->frontmostProcess()) {
      scan.emplace();
      if (auto window = apps->focusedWindow(*pid))
        scan = scanWindowControls(*apps, *window, display);
    }
    mainQueue->async([weak, scan = std::move(scan), completion] {
      auto self = weak.lock();
      if (!self)
        return;
      // Cleared before the early return below, or an unchanged list would block later scans.
      self->busy_ = false;
      if (!scan || scan->controls == self->last_)
        return;
      self->last_ = scan->controls;
      self->elements_ = scan->elements;
      ++self->generation_;
      if (completion)
        completion(self->generation_, self->last_);
    });
  });
}

void WindowControlTracker::pressControl(int64_t generation, int64_t id) {
  // Ids index the newest list only: once generation 7 is published, a press for 6 is dropped.
  if (generation != generation_ || id < 0 || static_cast<size_t>(id) >= elements_.size())
    return;
  auto element = elements_[static_cast<size_t>(id)];
  deps_.queue->async([element] { element->press(); });
}

void WindowControlTracker::reset() {
  // With no elements left, a press fails the range check, and the next non-empty scan counts as
  // changed.
  last_.clear();
  elements_.clear();
}

}  // namespace tavlio
