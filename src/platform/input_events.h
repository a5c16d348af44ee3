// InputEventSink: posts synthetic pointer, scroll, keyboard, text and system-gesture events to the
// desktop, and reads and warps the cursor. Thread-safe: the injector posts from the session
// server's queue while pointer sharing reads and warps from the main thread. Owned by whoever
// creates it (the desktop environment); components hold it through a shared_ptr.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/mac_gesture.h"
#include "platform/geometry.h"

namespace tavlio {

enum class MouseEventType {
  mouseMoved,
  leftMouseDown,
  leftMouseUp,
  rightMouseDown,
  rightMouseUp,
  leftMouseDragged,
  rightMouseDragged,
};
enum class MouseButton { left = 0, right = 1 };

// The wire protocol's modifier flags (the phone speaks them).
constexpr uint64_t kFlagCapsLock = 0x10000;
constexpr uint64_t kFlagShift = 0x20000;
constexpr uint64_t kFlagControl = 0x40000;
constexpr uint64_t kFlagOption = 0x80000;
constexpr uint64_t kFlagCommand = 0x100000;

// `marked` events carry the host's synthetic-event marker, by which pointer sharing tells the
// host's own events from the local user's (see LocalPointerEvent::marked).
struct MouseEvent {
  MouseEventType type = MouseEventType::mouseMoved;
  MouseButton button = MouseButton::left;
  Point position;                     // global points
  std::optional<int64_t> clickState;  // set on button events and on drags
  bool marked = true;
  bool operator==(const MouseEvent&) const = default;
};

// Pixel-unit scrolling: wheel1 vertical (positive scrolls up), wheel2 horizontal (positive
// scrolls left). Phases follow the trackpad model: scrollPhase 1 began, 2 changed, 4 ended;
// momentumPhase 1 begin, 2 continue, 3 end; 0 means none.
struct ScrollWheelEvent {
  int32_t wheel1 = 0;
  int32_t wheel2 = 0;
  bool continuous = true;
  int32_t scrollPhase = 0;
  int32_t momentumPhase = 0;
  bool marked = true;
  bool operator==(const ScrollWheelEvent&) const = default;
};

// A key of the phone's keyboard: its virtual key code and modifier flags as on the wire. With a
// non-empty `unicode` the event types that text instead of the key (key code 0, no flags).
struct KeyboardEvent {
  uint16_t keyCode = 0;
  bool down = false;
  uint64_t flags = 0;
  std::u16string unicode;
  bool marked = true;
  bool operator==(const KeyboardEvent&) const = default;
};

class InputEventSink {
 public:
  virtual ~InputEventSink() = default;
  // Each returns false when the event could not be created or posted (it is then skipped).
  virtual bool postMouse(const MouseEvent& event) = 0;
  virtual bool postScroll(const ScrollWheelEvent& event) = 0;
  virtual bool postKey(const KeyboardEvent& event) = 0;
  // Performs a system gesture the desktop's way (overview, workspaces, media keys ...). Every
  // case except lockMac, which the caller handles through the session lock.
  virtual bool performGesture(MacGesture gesture) = 0;
  // The cursor in global points; nullopt when it cannot be read.
  virtual std::optional<Point> cursorPosition() = 0;
  // Moves the cursor without generating input (the local user's pointer is re-associated).
  virtual void warpCursor(Point point) = 0;
};

}  // namespace tavlio
