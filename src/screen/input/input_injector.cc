/*
 * Dispatches each input event by its type and posts the matching synthetic events to the sink.
 * Pointer moves, relative or absolute, meet in moveTo(), which confines and records them; button
 * presses are posted at the position that record or the real cursor gives. Buttons and keys held
 * down are remembered between events, which turns moves into drags and lets releaseAll() undo
 * whatever is still pressed.
 */
#include "screen/input/input_injector.h"

#include <cmath>
#include <limits>

#include "screen/input/text_runs.h"

namespace tavlio {
namespace {

// Within this long of its own last move the injector trusts its own position over the cursor.
constexpr double kOwnPositionWindow = 1.0;
constexpr size_t kTextRunUnits = 16;

bool finite(double a, double b) {
  return std::isfinite(a) && std::isfinite(b);
}

// A wheel value: rounded half away from zero, held inside the event field's range.
int32_t wheelValue(double v) {
  // Clamping comes before the cast because converting an out-of-range double to an integer is
  // undefined. Callers have already turned away NaN.
  double r = std::round(v);
  constexpr double lo = std::numeric_limits<int32_t>::min();
  constexpr double hi = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::max(lo, std::min(hi, r)));
}

struct Phases {
  int32_t scroll;
  int32_t momentum;
};
// Phases 1 to 3 set the scroll field and 4 to 6 the momentum field, so at most one of the two is
// nonzero.
Phases phasesFor(int64_t phase) {
  switch (phase) {
    case 1:
      return {1, 0};
    case 2:
      return {2, 0};
    case 3:
      return {4, 0};
    case 4:
      return {0, 1};
    case 5:
      return {0, 2};
    case 6:
      return {0, 3};
    default:
      return {0, 0};
  }
}

}  // namespace

InputInjector::InputInjector(InputInjectorDeps deps) : deps_(std::move(deps)) {}

void InputInjector::handleInput(const InputEvent& event) {
  std::visit(
      [this](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, MoveRelative>) {
          if (!finite(e.dx, e.dy))
            return;
          Point p = currentPointerPosition();
          moveTo({p.x + e.dx, p.y + e.dy});
        } else if constexpr (std::is_same_v<T, MoveAbsolute>) {
          auto b = deps_.targetDisplayBounds ? deps_.targetDisplayBounds() : std::nullopt;
          if (!b || !finite(e.x, e.y))
            return;
          // The coordinates are fractions of the display: x = 0.5 on a display starting at 100 and
          // 800 wide gives 500.
          moveTo({b->minX() + e.x * b->width, b->minY() + e.y * b->height});
        } else if constexpr (std::is_same_v<T, ButtonEvent>) {
          pressButton(e.button == 1, e.down, e.clickCount >= 2 ? e.clickCount : 1);
        } else if constexpr (std::is_same_v<T, ScrollEvent>) {
          scroll(e.dx, e.dy);
        } else if constexpr (std::is_same_v<T, ScrollGesture>) {
          scrollGesture(e.dx, e.dy, e.phase);
        } else if constexpr (std::is_same_v<T, KeyEvent>) {
          key(e.keyCode, e.down, e.flags);
        } else if constexpr (std::is_same_v<T, TextEvent>) {
          text(e.text);
        } else if constexpr (std::is_same_v<T, GestureEvent>) {
          gesture(e.gesture);
        }
        // Window and probe cases are served elsewhere.
      },
      event);
}

// Quick relative moves add up from the last posted point, not from a fresh cursor reading. After
// the window the cursor counts again if it is on the target display, or if nothing was posted yet;
// otherwise the last posted point stands.
Point InputInjector::currentPointerPosition() {
  double now = deps_.queue->now();
  if (lastPosted_ && now - lastPostedAt_ < kOwnPositionWindow)
    return *lastPosted_;
  Point cursor = deps_.sink->cursorPosition().value_or(Point{0, 0});
  auto b = deps_.targetDisplayBounds ? deps_.targetDisplayBounds() : std::nullopt;
  if ((b && b->contains(cursor)) || !lastPosted_)
    return cursor;
  return *lastPosted_;
}

void InputInjector::moveTo(Point point) {
  auto b = deps_.targetDisplayBounds ? deps_.targetDisplayBounds() : std::nullopt;
  if (!b || !finite(point.x, point.y))
    return;
  // Confine to the display's last pixel row and column (never below its origin, even for a
  // display narrower than one point).
  Point p{std::max(b->minX(), std::min(point.x, b->maxX() - 1)),
          std::max(b->minY(), std::min(point.y, b->maxY() - 1))};
  MouseEvent event;
  event.position = p;
  // With both buttons held, the move is posted as a left drag.
  if (leftDown_) {
    event.type = MouseEventType::leftMouseDragged;
    event.button = MouseButton::left;
  } else if (rightDown_) {
    event.type = MouseEventType::rightMouseDragged;
    event.button = MouseButton::right;
  } else {
    event.type = MouseEventType::mouseMoved;
    event.button = MouseButton::left;
  }
  if (leftDown_ || rightDown_)
    event.clickState = lastClickCount_;
  lastPosted_ = p;
  lastPostedAt_ = deps_.queue->now();
  if (onPhonePointer)
    onPhonePointer(p);
  deps_.sink->postMouse(event);
}

void InputInjector::pressButton(bool right, bool down, int64_t clickCount) {
  MouseEvent event;
  event.type = right ? (down ? MouseEventType::rightMouseDown : MouseEventType::rightMouseUp)
                     : (down ? MouseEventType::leftMouseDown : MouseEventType::leftMouseUp);
  event.button = right ? MouseButton::right : MouseButton::left;
  event.position = currentPointerPosition();
  event.clickState = clickCount;
  // The state changes only when the sink took the event. A failed press is not recorded as held,
  // and a failed release stays recorded for releaseAll() to retry.
  if (!deps_.sink->postMouse(event))
    return;
  lastClickCount_ = clickCount;
  (right ? rightDown_ : leftDown_) = down;
}

void InputInjector::scroll(double dx, double dy) {
  if (!finite(dx, dy))
    return;
  ScrollWheelEvent event;
  event.wheel1 = wheelValue(dy);
  event.wheel2 = wheelValue(dx);
  event.continuous = true;
  deps_.sink->postScroll(event);
}

void InputInjector::scrollGesture(double dx, double dy, int64_t phase) {
  if (!finite(dx, dy))
    return;
  // Phases 1 and 4 start from zero; others carry on the fraction left before. A dy of 0.6 in phase
  // 1 posts 0 and keeps 0.6; another 0.6 in phase 2 makes 1.2, posts 1 and keeps 0.2.
  Point sum = (phase == 1 || phase == 4) ? Point{0, 0} : scrollRemainder_;
  sum.x += dx;
  sum.y += dy;
  Point whole{std::trunc(sum.x), std::trunc(sum.y)};
  scrollRemainder_ = {sum.x - whole.x, sum.y - whole.y};
  // Steps of phases 2 and 5 with no whole unit are skipped, their fraction kept. Other phases are
  // posted even at zero, because the phase itself has to arrive.
  if ((phase == 2 || phase == 5) && whole.x == 0 && whole.y == 0)
    return;
  Phases phases = phasesFor(phase);
  ScrollWheelEvent event;
  event.wheel1 = wheelValue(whole.y);
  event.wheel2 = wheelValue(whole.x);
  event.continuous = true;
  event.scrollPhase = phases.scroll;
  event.momentumPhase = phases.momentum;
  deps_.sink->postScroll(event);
}

void InputInjector::key(uint16_t keyCode, bool down, uint64_t flags) {
  if (down)
    heldKeys_.insert(keyCode);
  else
    heldKeys_.erase(keyCode);
  deps_.sink->postKey(KeyboardEvent{keyCode, down, flags, {}, true});
}

void InputInjector::text(const std::string& utf8) {
  // Each run travels as the text of a down and up pair with key code 0. The pair is complete in
  // itself, so heldKeys_ is not involved.
  for (const std::u16string& run : splitTextRuns(utf8ToUtf16(utf8), kTextRunUnits)) {
    deps_.sink->postKey(KeyboardEvent{0, true, 0, run, true});
    deps_.sink->postKey(KeyboardEvent{0, false, 0, run, true});
  }
}

void InputInjector::gesture(MacGesture g) {
  // Locking goes to the main queue and not to the sink; without both a lock function and that
  // queue it does nothing.
  if (g == MacGesture::lockMac) {
    if (deps_.lockScreen && deps_.mainQueue)
      deps_.mainQueue->async(deps_.lockScreen);
    return;
  }
  deps_.sink->performGesture(g);
}

// Posts a release for each held button and key and forgets it whether or not the sink took it, so
// a second call posts nothing.
void InputInjector::releaseAll() {
  if (leftDown_) {
    deps_.sink->postMouse(
        {MouseEventType::leftMouseUp, MouseButton::left, currentPointerPosition(), 1, true});
    lastClickCount_ = 1;
    leftDown_ = false;
  }
  if (rightDown_) {
    deps_.sink->postMouse(
        {MouseEventType::rightMouseUp, MouseButton::right, currentPointerPosition(), 1, true});
    lastClickCount_ = 1;
    rightDown_ = false;
  }
  for (uint16_t k : heldKeys_)
    deps_.sink->postKey(KeyboardEvent{k, false, 0, {}, true});
  heldKeys_.clear();
}

}  // namespace tavlio
