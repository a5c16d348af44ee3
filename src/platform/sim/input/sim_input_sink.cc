/*
 * Logs posted input in one list and tracks a simulated cursor, all under one mutex. The four post
 * and gesture calls check the fail flag first, then append to the log. A mouse event may also move
 * the cursor and is then passed on to the monitor, once the mutex is released. The typed getters
 * filter copies out of that same log.
 */
#include "platform/sim/input/sim_input_sink.h"

namespace tavlio {

namespace {

// Left and right drags keep their kind; every other type, button presses included, is reported as
// a plain move.
LocalEventKind localKind(MouseEventType type) {
  switch (type) {
    case MouseEventType::leftMouseDragged:
      return LocalEventKind::leftMouseDragged;
    case MouseEventType::rightMouseDragged:
      return LocalEventKind::rightMouseDragged;
    default:
      return LocalEventKind::mouseMoved;
  }
}

}  // namespace

bool SimInputSink::postMouse(const MouseEvent& event) {
  // Picked under the lock but used after it, so the monitor's own lock and the watchers' queues
  // are never entered while mu_ is held.
  std::shared_ptr<SimLocalInputMonitor> seen;
  {
    std::lock_guard<std::mutex> guard(mu_);
    if (fail_)
      return false;
    events_.emplace_back(std::in_place_type<MouseEvent>, event);
    if (mouseMovesCursor_) {
      // Compared before the cursor is overwritten: an event at the current point emits nothing. An
      // unreadable cursor (nullopt) differs from any point, so the next event counts as a move.
      if (cursor_ != event.position)
        seen = monitor_;
      cursor_ = event.position;
    }
  }
  if (seen)
    seen->emit({localKind(event.type), event.position, 0, 0, event.marked});
  return true;
}

void SimInputSink::setMonitor(std::shared_ptr<SimLocalInputMonitor> monitor) {
  std::lock_guard<std::mutex> guard(mu_);
  monitor_ = std::move(monitor);
}

bool SimInputSink::postScroll(const ScrollWheelEvent& event) {
  std::lock_guard<std::mutex> guard(mu_);
  if (fail_)
    return false;
  events_.emplace_back(std::in_place_type<ScrollWheelEvent>, event);
  return true;
}

bool SimInputSink::postKey(const KeyboardEvent& event) {
  std::lock_guard<std::mutex> guard(mu_);
  if (fail_)
    return false;
  events_.emplace_back(std::in_place_type<KeyboardEvent>, event);
  return true;
}

bool SimInputSink::performGesture(MacGesture gesture) {
  std::lock_guard<std::mutex> guard(mu_);
  if (fail_)
    return false;
  events_.emplace_back(std::in_place_type<MacGesture>, gesture);
  return true;
}

std::optional<Point> SimInputSink::cursorPosition() {
  std::lock_guard<std::mutex> guard(mu_);
  return cursor_;
}

void SimInputSink::warpCursor(Point point) {
  std::lock_guard<std::mutex> guard(mu_);
  // Warps are logged and applied whatever the fail and mouse-moves-cursor knobs say.
  events_.emplace_back(std::in_place_type<SimWarp>, SimWarp{point});
  cursor_ = point;
}

void SimInputSink::setCursor(std::optional<Point> cursor) {
  std::lock_guard<std::mutex> guard(mu_);
  cursor_ = cursor;
}

void SimInputSink::setFailPosts(bool fail) {
  std::lock_guard<std::mutex> guard(mu_);
  fail_ = fail;
}

void SimInputSink::setMouseMovesCursor(bool moves) {
  std::lock_guard<std::mutex> guard(mu_);
  mouseMovesCursor_ = moves;
}

std::vector<SimPostedEvent> SimInputSink::events() const {
  std::lock_guard<std::mutex> guard(mu_);
  return events_;
}

// Defined here rather than in the header, so it can be used only by code in this file, such as the
// getters below.
template <typename T>
std::vector<T> SimInputSink::only() const {
  std::lock_guard<std::mutex> guard(mu_);
  std::vector<T> out;
  for (const auto& e : events_) {
    if (auto* t = std::get_if<T>(&e))
      out.push_back(*t);
  }
  return out;
}

std::vector<MouseEvent> SimInputSink::mouseEvents() const {
  return only<MouseEvent>();
}
std::vector<ScrollWheelEvent> SimInputSink::scrollEvents() const {
  return only<ScrollWheelEvent>();
}
std::vector<KeyboardEvent> SimInputSink::keyEvents() const {
  return only<KeyboardEvent>();
}

void SimInputSink::clear() {
  std::lock_guard<std::mutex> guard(mu_);
  // Empties the log only; the cursor, knobs and monitor keep their state.
  events_.clear();
}

}  // namespace tavlio
