/*
 * Lets a local mouse and the phone share one cursor. phoneMoved() records where and when the phone
 * last moved it; local events that do not match that record are taken as the local user's. If such
 * an event falls on the phone's display while the phone holds the pointer, the cursor is warped
 * back to where the local user left it. The phone's point and time are guarded by lock_, while the
 * remaining state is changed on the main queue.
 */
#include "screen/input/pointer_sharing.h"

#include <cmath>

namespace tavlio {
namespace {

constexpr double kPhoneEventWindow = 0.35;   // seconds after a phone move
constexpr double kPhoneEventDistance = 3.0;  // points from the phone's last position
constexpr double kWarpInterval = 0.5;        // at most one warp back per half second

}  // namespace

std::shared_ptr<PointerSharing> PointerSharing::create(PointerSharingDeps deps) {
  return std::shared_ptr<PointerSharing>(new PointerSharing(std::move(deps)));
}

PointerSharing::PointerSharing(PointerSharingDeps deps) : deps_(std::move(deps)) {}

void PointerSharing::startSharing(uint32_t displayID) {
  phoneDisplayID_ = displayID;
  // When already watching, a repeated call only changes the display.
  if (monitor_ || !deps_.monitor)
    return;
  // Seeds the return position, so a warp is possible before the first local event.
  lastLocal_ = deps_.cursor ? deps_.cursor->cursorPosition() : std::nullopt;
  std::weak_ptr<PointerSharing> weak = weak_from_this();
  monitor_ = deps_.monitor->start(deps_.mainQueue, [weak](const LocalPointerEvent& event) {
    if (auto self = weak.lock())
      self->handleLocalEvent(event);
  });
}

void PointerSharing::stopSharing() {
  monitor_.reset();
  phoneDisplayID_.reset();
  phoneHasPointer_ = false;
}

void PointerSharing::phoneMoved(Point point) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    phonePoint_ = point;
    phonePointAt_ = deps_.mainQueue->now();
  }
  std::weak_ptr<PointerSharing> weak = weak_from_this();
  // Only the point and its time are written directly; phoneHasPointer_ is main queue state and is
  // set there.
  deps_.mainQueue->async([weak] {
    if (auto self = weak.lock())
      self->phoneHasPointer_ = true;
  });
}

bool PointerSharing::isPhoneEvent(const LocalPointerEvent& event) {
  if (event.marked)
    return true;
  std::optional<Point> point;
  double at;
  {
    std::lock_guard<std::mutex> guard(lock_);
    point = phonePoint_;
    at = phonePointAt_;
  }
  if (!point)
    return false;
  // Within 0.35 s of a phone move every event counts as the phone's, wherever it is. Later,
  // distance decides: an offset of (2, 2) is about 2.83 points and still matches, (3, 0) does not.
  if (deps_.mainQueue->now() - at < kPhoneEventWindow)
    return true;
  return std::hypot(event.location.x - point->x, event.location.y - point->y) < kPhoneEventDistance;
}

void PointerSharing::handleLocalEvent(const LocalPointerEvent& event) {
  if (!phoneDisplayID_ || isPhoneEvent(event))
    return;
  double now = deps_.mainQueue->now();
  lastLocalInputAt_ = now;
  auto phoneBounds = deps_.displayBounds ? deps_.displayBounds(*phoneDisplayID_) : std::nullopt;
  if (phoneBounds && phoneBounds->contains(event.location)) {
    if (!phoneHasPointer_ || !lastLocal_ || now - lastWarpAt_ <= kWarpInterval)
      return;
    // Applies the local movement to the remembered position: from (500, 300), a delta of (4, -2)
    // gives (504, 298).
    Point target{lastLocal_->x + event.deltaX, lastLocal_->y + event.deltaY};
    if (deps_.cursor)
      deps_.cursor->warpCursor(target);
    lastWarpAt_ = now;
    lastLocal_ = target;
    // Cleared so that further local movement does not warp again until the phone next moves the
    // pointer.
    phoneHasPointer_ = false;
    if (onWarp)
      onWarp();
    return;
  }
  // Outside the phone's display, or when its bounds are unknown, the local user simply takes the
  // pointer, and this becomes the place to return to.
  lastLocal_ = event.location;
  phoneHasPointer_ = false;
}

}  // namespace tavlio
