// PointerSharing: in beside mode the phone and the person at the computer share one cursor.
// When the local user moves the mouse while the phone has parked the cursor on the phone's
// display, the cursor goes back to where the local user left it. startSharing, stopSharing,
// the local-event handler and lastLocalInputAt belong to the main queue; phoneMoved may be
// called from any queue (the injector's hook, on the server's queue). Create with create().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/serial_queue.h"
#include "platform/geometry.h"
#include "platform/input_events.h"
#include "platform/local_input_monitor.h"

namespace tavlio {

struct PointerSharingDeps {
  std::shared_ptr<SerialQueue> mainQueue;
  std::shared_ptr<LocalInputMonitor> monitor;
  std::shared_ptr<InputEventSink> cursor;  // reads and warps the cursor
  // Bounds of a display by identifier (thread-safe; nullopt when there is no such display).
  std::function<std::optional<Rect>(uint32_t)> displayBounds;
};

class PointerSharing : public std::enable_shared_from_this<PointerSharing> {
 public:
  static std::shared_ptr<PointerSharing> create(PointerSharingDeps deps);

  void startSharing(uint32_t displayID);
  void stopSharing();
  void phoneMoved(Point point);
  // True when the event was caused by the phone rather than by the local user.
  bool isPhoneEvent(const LocalPointerEvent& event);
  void handleLocalEvent(const LocalPointerEvent& event);

  // Main queue: the cursor was warped back to the local user (a move no pointer event reports).
  // Installed once, holding its owner weakly.
  std::function<void()> onWarp;

  double lastLocalInputAt() const { return lastLocalInputAt_; }
  bool phoneHasPointer() const { return phoneHasPointer_; }
  bool isSharing() const { return phoneDisplayID_.has_value(); }
  std::optional<Point> lastLocal() const { return lastLocal_; }

 private:
  explicit PointerSharing(PointerSharingDeps deps);

  PointerSharingDeps deps_;
  std::unique_ptr<LocalInputWatch> monitor_;
  std::optional<uint32_t> phoneDisplayID_;
  std::optional<Point> lastLocal_;
  bool phoneHasPointer_ = false;
  double lastLocalInputAt_ = 0;
  std::mutex lock_;  // guards phonePoint_ and phonePointAt_
  std::optional<Point> phonePoint_;
  double phonePointAt_ = 0;
  double lastWarpAt_ = 0;
};

}  // namespace tavlio
