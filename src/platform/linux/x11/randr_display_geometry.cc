/*
 * Answers display bounds from a cache, using two connections: one only listens for RandR change
 * events, the other, inside `displays_`, reads the layout. Each lookup first drains the pending
 * events under `mu_`, drops the cache if there were any, and reads from the server only what is
 * then missing.
 */
#include "platform/linux/x11/randr_display_geometry.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include "platform/linux/x11/randr_displays.h"
#include "platform/linux/x11/x_connection.h"

namespace tavlio {

std::unique_ptr<RandrDisplayGeometry> RandrDisplayGeometry::open(const std::string& displayName) {
  std::unique_ptr<Displays> displays = RandrDisplays::open(displayName);
  if (!displays)
    return nullptr;
  Display* events = openXConnection(displayName);
  if (!events)
    return nullptr;
  int eventBase = 0, errorBase = 0;
  if (XRRQueryExtension(events, &eventBase, &errorBase)) {
    XRRSelectInput(events, DefaultRootWindow(events),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    // The selection must have reached the server before the first read on the other connection, or
    // a change between the two would go unnoticed.
    XSync(events, False);
  }
  return std::unique_ptr<RandrDisplayGeometry>(
      new RandrDisplayGeometry(events, std::move(displays)));
}

RandrDisplayGeometry::RandrDisplayGeometry(Display* events, std::unique_ptr<Displays> displays)
    : events_(events), displays_(std::move(displays)) {}

RandrDisplayGeometry::~RandrDisplayGeometry() {
  displays_.reset();
  closeXConnection(events_);
}

void RandrDisplayGeometry::dropCacheIfLayoutChanged() {
  bool changed = false;
  // XPending reads what the server has already sent without a round trip. A broken connection
  // is never used again (the cache then keeps what it had).
  while (!xConnectionBroken(events_) && XPending(events_) > 0) {
    XEvent event;
    XNextEvent(events_, &event);
    changed = true;
  }
  if (changed) {
    cache_.clear();
    mainID_.reset();
  }
}

std::optional<Rect> RandrDisplayGeometry::bounds(uint32_t displayID) {
  std::lock_guard<std::mutex> guard(mu_);
  dropCacheIfLayoutChanged();
  auto it = cache_.find(displayID);
  if (it != cache_.end())
    return it->second;
  ++reads_;
  auto b = displays_->bounds(displayID);
  // A display that does not exist is cached as well, so asking for it again costs no read until
  // the next event.
  cache_[displayID] = b;
  return b;
}

std::optional<Rect> RandrDisplayGeometry::mainBounds() {
  uint32_t id = 0;
  {
    // The lock ends before bounds() is called, which takes the same non-recursive mutex.
    std::lock_guard<std::mutex> guard(mu_);
    dropCacheIfLayoutChanged();
    if (!mainID_) {
      ++reads_;
      mainID_ = displays_->mainDisplayID();
    }
    id = *mainID_;
  }
  return bounds(id);
}

int RandrDisplayGeometry::layoutReads() const {
  std::lock_guard<std::mutex> guard(mu_);
  return reads_;
}

}  // namespace tavlio
