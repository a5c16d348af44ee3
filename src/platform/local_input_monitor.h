// LocalInputMonitor: watches the pointer and scroll events of every application on the desktop
// (the local user's mouse, and the host's own synthetic events, which arrive marked). Thread-safe;
// the handler runs on the queue given to start(), never after the returned watch is destroyed.
#pragma once

#include <functional>
#include <memory>

#include "base/serial_queue.h"
#include "platform/geometry.h"

namespace tavlio {

enum class LocalEventKind { mouseMoved, leftMouseDragged, rightMouseDragged, scrollWheel };

struct LocalPointerEvent {
  LocalEventKind kind = LocalEventKind::mouseMoved;
  Point location;     // the cursor, global points
  double deltaX = 0;  // the mouse's own movement, points
  double deltaY = 0;
  bool marked = false;  // posted by this host (carries the synthetic-event marker)
  bool operator==(const LocalPointerEvent&) const = default;
};

// Destroying the watch stops delivery.
class LocalInputWatch {
 public:
  virtual ~LocalInputWatch() = default;
};

class LocalInputMonitor {
 public:
  virtual ~LocalInputMonitor() = default;
  // nullptr when the desktop cannot be watched.
  virtual std::unique_ptr<LocalInputWatch> start(
      std::shared_ptr<SerialQueue> queue,
      std::function<void(const LocalPointerEvent&)> handler) = 0;
};

}  // namespace tavlio
