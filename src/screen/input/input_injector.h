// InputInjector: turns the phone's input events into synthetic pointer, scroll, keyboard, text
// and gesture events, confined to the target display, and remembers the buttons and keys it
// holds so that releaseAll() can let go of them. Used only on the session server's queue (the
// lock-screen gesture hops to the main queue). Owned by the session server.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "base/serial_queue.h"
#include "platform/geometry.h"
#include "platform/input_events.h"
#include "protocol/records.h"

namespace tavlio {

struct InputInjectorDeps {
  std::shared_ptr<SerialQueue> queue;      // the session server's queue (and its clock)
  std::shared_ptr<SerialQueue> mainQueue;  // where the session lock runs
  std::shared_ptr<InputEventSink> sink;
  // Bounds of the current target display in global points (thread-safe; nullopt while unknown).
  std::function<std::optional<Rect>()> targetDisplayBounds;
  // Locks the user's session (the lockMac gesture); null: the gesture does nothing.
  std::function<void()> lockScreen;
};

class InputInjector {
 public:
  explicit InputInjector(InputInjectorDeps deps);

  void handleInput(const InputEvent& event);
  void releaseAll();
  // Confines, records and posts a pointer move (the display manager calls it with the centre
  // of a new target display).
  void moveTo(Point point);

  // Called on the server's queue with every pointer position the injector posts.
  std::function<void(Point)> onPhonePointer;

  bool leftDown() const { return leftDown_; }
  bool rightDown() const { return rightDown_; }
  int64_t lastClickCount() const { return lastClickCount_; }
  const std::set<uint16_t>& heldKeys() const { return heldKeys_; }
  Point scrollRemainder() const { return scrollRemainder_; }

 private:
  Point currentPointerPosition();
  void pressButton(bool right, bool down, int64_t clickCount);
  void scroll(double dx, double dy);
  void scrollGesture(double dx, double dy, int64_t phase);
  void key(uint16_t keyCode, bool down, uint64_t flags);
  void text(const std::string& utf8);
  void gesture(MacGesture g);

  InputInjectorDeps deps_;
  bool leftDown_ = false;
  Point scrollRemainder_;
  bool rightDown_ = false;
  int64_t lastClickCount_ = 1;
  std::set<uint16_t> heldKeys_;
  std::optional<Point> lastPosted_;
  double lastPostedAt_ = 0;  // the distant past
};

}  // namespace tavlio
