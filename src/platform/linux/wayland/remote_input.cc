/*
 * Translates the phone's mouse, scroll, key and gesture events into calls on a shared
 * remote-desktop session. Each public method takes the mutex before it touches the session or the
 * stored state; move, steps and tap take no lock themselves and rely on their caller holding it. A
 * mouse event places the pointer first and then presses or releases. A key press is remembered by
 * key code, so that its release undoes what the press sent, whatever the flags say by then.
 */
#include "platform/linux/wayland/remote_input.h"

#include <algorithm>
#include <cmath>

#include "platform/linux/xtest/gesture_table.h"

namespace tavlio {
namespace {

constexpr int32_t kButtonLeft = 0x110;  // BTN_LEFT of linux/input-event-codes.h
constexpr int32_t kButtonRight = 0x111;
constexpr int32_t kMaxStepsPerEvent = 100;

}  // namespace

RemoteDesktopInputSink::RemoteDesktopInputSink(std::shared_ptr<RemoteDesktopCalls> calls,
                                               std::vector<RemoteStream> streams,
                                               RemoteInputOptions options)
    : calls_(std::move(calls)), streams_(std::move(streams)), options_(options) {}

bool RemoteDesktopInputSink::move(Point point) {
  if (streams_.empty())
    return false;
  // The display holding the point, or the nearest.
  const RemoteStream* best = nullptr;
  double bestDistance = 0;
  for (const RemoteStream& s : streams_) {
    const double dx = std::max({s.bounds.minX() - point.x, 0.0, point.x - s.bounds.maxX()});
    const double dy = std::max({s.bounds.minY() - point.y, 0.0, point.y - s.bounds.maxY()});
    // Squared distances are enough for comparing. A point on the edge between two displays can be
    // at distance 0 from the one that does not contain it, so the containing one gets -1 and wins
    // in either order.
    const double distance = s.bounds.contains(point) ? -1 : dx * dx + dy * dy;
    if (!best || distance < bestDistance) {
      best = &s;
      bestDistance = distance;
    }
  }
  const Rect& b = best->bounds;
  // maxX is already past the last pixel. A display 1000 points wide at x 0 with scale 2 ends at
  // 999.5, which is sent as pixel 1999.
  const double x = std::clamp(point.x, b.minX(), b.maxX() - 1 / best->scale);
  const double y = std::clamp(point.y, b.minY(), b.maxY() - 1 / best->scale);
  if (!calls_->pointerMotionAbsolute(best->path, (x - b.x) * best->scale, (y - b.y) * best->scale))
    return false;
  // Stored in global points after clamping, and only once the session took the motion.
  cursor_ = Point{x, y};
  return true;
}

bool RemoteDesktopInputSink::postMouse(const MouseEvent& event) {
  std::lock_guard<std::mutex> hold(lock_);
  // A refused motion ends here, so a click cannot land at the old position.
  if (!move(event.position))
    return false;
  const int32_t button = event.button == MouseButton::right ? kButtonRight : kButtonLeft;
  switch (event.type) {
    case MouseEventType::leftMouseDown:
    case MouseEventType::rightMouseDown:
      return calls_->pointerButton(button, true);
    case MouseEventType::leftMouseUp:
    case MouseEventType::rightMouseUp:
      return calls_->pointerButton(button, false);
    default:
      return true;  // moves and drags: the compositor knows which buttons are held
  }
}

// Turns pixels into whole wheel steps and leaves the rest in remainder. With 50 pixels per step,
// 30 gives 0 steps and keeps 30; another 30 makes 60, which gives 1 step and keeps 10. Truncation
// treats both directions alike.
int32_t RemoteDesktopInputSink::steps(double& remainder, int32_t pixels) {
  remainder += pixels;
  const double whole = std::trunc(remainder / options_.pixelsPerStep);
  remainder -= whole * options_.pixelsPerStep;
  // Steps beyond the limit are dropped, not carried over, since they have already left the
  // remainder.
  return int32_t(std::clamp<double>(whole, -kMaxStepsPerEvent, kMaxStepsPerEvent));
}

bool RemoteDesktopInputSink::postScroll(const ScrollWheelEvent& event) {
  std::lock_guard<std::mutex> hold(lock_);
  // The phone's wheel 1 is positive upwards and wheel 2 leftwards; the compositor's axes grow
  // downwards and rightwards.
  if (event.continuous) {
    const bool finish = event.scrollPhase == 4 || event.momentumPhase == 3;
    const double dx = event.wheel2 ? -event.wheel2 / options_.pixelsPerAxisUnit : 0;
    const double dy = event.wheel1 ? -event.wheel1 / options_.pixelsPerAxisUnit : 0;
    bool ok = true;
    if (dx != 0 || dy != 0)
      ok = calls_->pointerAxis(dx, dy, false);
    // The finish goes out after any motion and even when that motion failed, as the call stands
    // before "&& ok".
    if (finish)
      ok = calls_->pointerAxis(0, 0, true) && ok;
    return ok;
  }
  // Leftover pixels of an earlier scroll must not complete a step of this one.
  if (event.scrollPhase == 1 || event.momentumPhase == 1)
    remainderX_ = remainderY_ = 0;
  bool ok = true;
  if (int32_t v = steps(remainderY_, event.wheel1))
    ok = calls_->pointerAxisDiscrete(0, -v) && ok;
  if (int32_t h = steps(remainderX_, event.wheel2))
    ok = calls_->pointerAxisDiscrete(1, -h) && ok;
  return ok;
}

// The release is sent even when the press failed, so that the key cannot stay down.
bool RemoteDesktopInputSink::tap(uint32_t keysym) {
  const bool down = calls_->keysym(keysym, true);
  return calls_->keysym(keysym, false) && down;
}

bool RemoteDesktopInputSink::postKey(const KeyboardEvent& event) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!event.unicode.empty()) {
    if (!event.down)
      return true;  // the whole run types on key-down
    bool all = true;
    // Characters without a keysym are skipped and do not make the result false.
    for (char32_t cp : codePointsOf(event.unicode))
      if (auto keysym = keysymForCodePoint(cp))
        all = tap(*keysym) && all;
    return all;
  }
  if (!event.down) {
    auto it = held_.find(event.keyCode);
    if (it == held_.end())
      return true;  // nothing of ours is down for it
    HeldKey key = it->second;
    // Forgotten before the calls, so a failed release leaves no entry that would turn the next
    // press into a repeat.
    held_.erase(it);
    bool ok = calls_->keysym(key.keysym, false);
    for (auto m = key.addedModifiers.rbegin(); m != key.addedModifiers.rend(); ++m)
      ok = calls_->keysym(*m, false) && ok;
    return ok;
  }
  auto keysym = keysymForKeyCode(event.keyCode, options_.command);
  if (!keysym)
    return false;
  // Checked before a new entry is made: overwriting the old one would lose its addedModifiers, and
  // nothing would release them.
  if (auto existing = held_.find(event.keyCode); existing != held_.end())
    return calls_->keysym(existing->second.keysym, true);  // auto-repeat
  HeldKey key{*keysym, {}};
  if (!isModifierKeyCode(event.keyCode)) {
    for (uint32_t modifier : modifierKeysymsForFlags(event.flags, options_.command)) {
      // A modifier one of our held keys already presses stays as it is.
      const bool down = std::any_of(held_.begin(), held_.end(), [&](const auto& h) {
        return h.second.keysym == modifier ||
               std::count(h.second.addedModifiers.begin(), h.second.addedModifiers.end(),
                          modifier) > 0;
      });
      // Only modifiers the session accepted are recorded, so the release lifts just those.
      if (down || !calls_->keysym(modifier, true))
        continue;
      key.addedModifiers.push_back(modifier);
    }
  }
  const bool ok = calls_->keysym(*keysym, true);
  // Recorded even when the key itself failed, because its modifiers may be down and need the
  // key-up to lift them.
  held_[event.keyCode] = key;
  return ok;
}

// Presses and releases everything within one call, so held_ stays untouched. The result is that of
// the key tap alone.
bool RemoteDesktopInputSink::performGesture(MacGesture gesture) {
  auto shortcut = shortcutForGesture(gesture);
  if (!shortcut)
    return false;
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<uint32_t> added;
  for (uint32_t modifier : shortcut->modifiers)
    if (calls_->keysym(modifier, true))
      added.push_back(modifier);
  const bool ok = tap(shortcut->key);
  for (auto m = added.rbegin(); m != added.rend(); ++m)
    calls_->keysym(*m, false);
  return ok;
}

// Empty until the first accepted motion.
std::optional<Point> RemoteDesktopInputSink::cursorPosition() {
  std::lock_guard<std::mutex> hold(lock_);
  return cursor_;
}

void RemoteDesktopInputSink::warpCursor(Point point) {
  std::lock_guard<std::mutex> hold(lock_);
  move(point);
}

}  // namespace tavlio
