// RemoteDesktopInputSink: the phone's input as the calls of a compositor's remote-desktop
// session (RemoteDesktopCalls; MutterCastSession on GNOME). Pointer positions in global points go
// to the recorded stream of the display that holds them, relative to its top-left (a point off
// every display goes to the nearest one, clamped). Buttons are evdev codes; continuous scrolling
// is smooth axis motion (pixels / pixelsPerAxisUnit, ending with the finish flag), wheel
// scrolling whole steps of pixelsPerStep (the remainder kept per axis); keys are the phone's
// virtual key codes through key_table.h as keysyms, with the flags' modifiers held around them;
// text one keysym press per character; gestures gesture_table.h's shortcuts. The session's
// events are all the host's own: the compositor moves no pointer that can be read back here, so
// cursorPosition is where this sink last put it. Thread-safe (one mutex).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/input_events.h"
#include "platform/linux/xtest/key_table.h"

namespace tavlio {

class RemoteDesktopCalls {
 public:
  virtual ~RemoteDesktopCalls() = default;
  virtual bool pointerMotionAbsolute(const std::string& stream, double x, double y) = 0;
  virtual bool pointerButton(int32_t evdevButton, bool pressed) = 0;
  virtual bool pointerAxis(double dx, double dy, bool finish) = 0;
  virtual bool pointerAxisDiscrete(uint32_t axis, int32_t steps) = 0;
  virtual bool keysym(uint32_t keysym, bool pressed) = 0;
};

// A display the session records, in global points, with pixels per point.
struct RemoteStream {
  std::string path;
  Rect bounds;
  double scale = 1;
};

struct RemoteInputOptions {
  CommandKeyRole command = CommandKeyRole::control;
  double pixelsPerAxisUnit = 5;  // 10 axis units are one wheel step
  double pixelsPerStep = 50;
};

class RemoteDesktopInputSink : public InputEventSink {
 public:
  RemoteDesktopInputSink(std::shared_ptr<RemoteDesktopCalls> calls,
                         std::vector<RemoteStream> streams,
                         RemoteInputOptions options = {});

  bool postMouse(const MouseEvent& event) override;
  bool postScroll(const ScrollWheelEvent& event) override;
  bool postKey(const KeyboardEvent& event) override;
  bool performGesture(MacGesture gesture) override;
  std::optional<Point> cursorPosition() override;
  // The compositor has no warp: the pointer is moved like any other motion.
  void warpCursor(Point point) override;

 private:
  bool move(Point point);
  bool tap(uint32_t keysym);
  int32_t steps(double& remainder, int32_t pixels);

  std::mutex lock_;
  std::shared_ptr<RemoteDesktopCalls> calls_;
  std::vector<RemoteStream> streams_;
  RemoteInputOptions options_;
  std::optional<Point> cursor_;
  struct HeldKey {
    uint32_t keysym = 0;
    std::vector<uint32_t> addedModifiers;
  };
  std::map<uint16_t, HeldKey> held_;  // by the phone's key code
  double remainderX_ = 0;
  double remainderY_ = 0;
};

}  // namespace tavlio
