/*
 * Posts mouse, scroll, key and gesture events to a RemoteDesktopInputSink and compares the
 * remote-desktop calls it makes. RecordingCalls takes the place of the real interface and turns
 * each call into a line of text, so the tests check the order as well as the values. The sink
 * remembers the cursor, scroll remainders and pressed modifiers between events; tests of such
 * sequences therefore post to one sink, and the order of their posts matters.
 */
#include "platform/linux/wayland/remote_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace tavlio {
namespace {

// A macOS virtual key code; the sink translates it to an X11 keysym, here 0x61.
constexpr uint16_t kCodeA = 0x00;
constexpr uint16_t kCodeShift = 0x38;

// Every call as one line, for comparing sequences.
class RecordingCalls : public RemoteDesktopCalls {
 public:
  std::vector<std::string> calls;
  // When true, calls return false but are still recorded, because add() appends the line first.
  bool refuse = false;

  bool pointerMotionAbsolute(const std::string& stream, double x, double y) override {
    return add("move %s %.1f %.1f", stream.c_str(), x, y);
  }
  bool pointerButton(int32_t button, bool pressed) override {
    return add("button %d %s", button, pressed ? "down" : "up");
  }
  bool pointerAxis(double dx, double dy, bool finish) override {
    return add("axis %.1f %.1f%s", dx, dy, finish ? " finish" : "");
  }
  bool pointerAxisDiscrete(uint32_t axis, int32_t steps) override {
    return add("steps %u %d", axis, steps);
  }
  bool keysym(uint32_t keysym, bool pressed) override {
    return add("key %#x %s", keysym, pressed ? "down" : "up");
  }

 private:
  // The arguments must match the format, as nothing converts them on the way to snprintf. Lines
  // over 127 characters would be cut.
  template <typename... Args>
  bool add(const char* format, Args... args) {
    char line[128];
    std::snprintf(line, sizeof line, format, args...);
    calls.push_back(line);
    return !refuse;
  }
};

// The recorder is shared with the sink, so a test can read its lines or set refuse between events.
// It must be declared before the sink, whose initialiser uses it.
struct Fixture {
  std::shared_ptr<RecordingCalls> calls = std::make_shared<RecordingCalls>();
  // A 1280x720 display at the origin and a 390x844 one right of it at twice the pixels.
  RemoteDesktopInputSink sink{
      calls,
      {{"/main", {0, 0, 1280, 720}, 1}, {"/phone", {1280, 0, 390, 844}, 2}}};
};

MouseEvent mouse(MouseEventType type, double x, double y, MouseButton button = MouseButton::left) {
  MouseEvent e;
  e.type = type;
  e.position = {x, y};
  e.button = button;
  return e;
}

// Streams take positions relative to their own display, in pixels: 1290,10 lies 10,10 into the
// second display and is sent as 20,20. For 1500,900 the y is held at the last pixel row, 844 * 2 -
// 1 = 1687, which reads back as 1687 / 2 = 843.5.
TEST(RemoteInput, PointerGoesToTheStreamOfTheDisplayHoldingIt) {
  struct Case {
    Point point;
    const char* call;
    Point cursor;
  } cases[] = {
      {{100, 200}, "move /main 100.0 200.0", {100, 200}},
      {{1290, 10}, "move /phone 20.0 20.0", {1290, 10}},         // local points times the scale
      {{-50, 300}, "move /main 0.0 300.0", {0, 300}},            // off every display: clamped
      {{1500, 900}, "move /phone 440.0 1687.0", {1500, 843.5}},  // the nearest, last pixel row
  };
  for (const Case& c : cases) {
    Fixture f;
    EXPECT_TRUE(f.sink.postMouse(mouse(MouseEventType::mouseMoved, c.point.x, c.point.y)));
    EXPECT_THAT(f.calls->calls, testing::ElementsAre(c.call)) << c.point.x << "," << c.point.y;
    // The cursor is reported in the global points of the events, after clamping, and not in the
    // stream's pixels.
    EXPECT_EQ(f.sink.cursorPosition(), std::optional<Point>(c.cursor));
  }
}

// Each button event first sends its position, even when the pointer is already there, so that the
// press lands where the event says. 272 and 273 are the evdev codes of the left and right button.
TEST(RemoteInput, ButtonsAreEvdevCodesAfterTheMove) {
  Fixture f;
  EXPECT_EQ(f.sink.cursorPosition(), std::nullopt);  // nothing sent yet
  f.sink.postMouse(mouse(MouseEventType::leftMouseDown, 10, 10));
  f.sink.postMouse(mouse(MouseEventType::leftMouseDragged, 20, 10));
  f.sink.postMouse(mouse(MouseEventType::leftMouseUp, 20, 10));
  f.sink.postMouse(mouse(MouseEventType::rightMouseDown, 20, 10, MouseButton::right));
  f.sink.postMouse(mouse(MouseEventType::rightMouseUp, 20, 10, MouseButton::right));
  EXPECT_THAT(f.calls->calls, testing::ElementsAre(
                                  "move /main 10.0 10.0", "button 272 down", "move /main 20.0 10.0",
                                  "move /main 20.0 10.0", "button 272 up", "move /main 20.0 10.0",
                                  "button 273 down", "move /main 20.0 10.0", "button 273 up"));
}

// The cursor changes only once a move has been accepted: after the refused move to 50,50 it still
// reads 5,5. Refused keys are reported to the caller as well.
TEST(RemoteInput, RefusedCallsAreReportedAndLeaveTheCursor) {
  Fixture f;
  f.sink.postMouse(mouse(MouseEventType::mouseMoved, 5, 5));
  f.calls->refuse = true;
  EXPECT_FALSE(f.sink.postMouse(mouse(MouseEventType::mouseMoved, 50, 50)));
  EXPECT_EQ(f.sink.cursorPosition(), std::optional<Point>(Point{5, 5}));
  KeyboardEvent key;
  key.keyCode = kCodeA;
  key.down = true;
  EXPECT_FALSE(f.sink.postKey(key));
}

// Without a display there is nothing to clamp the point to, so the event fails before any call.
// The sink is built here by hand because Fixture always has two streams.
TEST(RemoteInput, NoStreamsMeansNoPointer) {
  auto calls = std::make_shared<RecordingCalls>();
  RemoteDesktopInputSink sink(calls, {});
  EXPECT_FALSE(sink.postMouse(mouse(MouseEventType::mouseMoved, 5, 5)));
  EXPECT_TRUE(calls->calls.empty());
}

// Wheel values are divided by -5, which turns up and right around: 10 up becomes -2.0 and -25
// becomes 5.0. The end of the gesture is an axis call with zero movement and the finish mark.
TEST(RemoteInput, ContinuousScrollingIsSmoothAndEndsWithFinish) {
  Fixture f;
  ScrollWheelEvent e;
  e.continuous = true;
  e.scrollPhase = 1;
  e.wheel1 = 10;  // up
  f.sink.postScroll(e);
  e.scrollPhase = 2;
  e.wheel1 = 0;
  e.wheel2 = -25;  // right
  f.sink.postScroll(e);
  e.scrollPhase = 4;
  e.wheel2 = 0;
  f.sink.postScroll(e);
  // The end of momentum carries a last movement, so it takes two calls: the movement of 1.0 and
  // then the finish.
  e.scrollPhase = 0;
  e.momentumPhase = 3;
  e.wheel1 = -5;
  f.sink.postScroll(e);
  EXPECT_THAT(f.calls->calls,
              testing::ElementsAre("axis 0.0 -2.0", "axis 5.0 0.0", "axis 0.0 0.0 finish",
                                   "axis 0.0 1.0", "axis 0.0 0.0 finish"));
}

// 50 units make a step, and the sign turns around as in smooth scrolling. 30 alone sends nothing;
// with the next 30 it makes 60, one step with 10 left over. 120 on the other axis makes two steps
// with 20 left over. Axis 0 is vertical and axis 1 horizontal.
TEST(RemoteInput, WheelScrollingIsWholeStepsWithTheRemainderKept) {
  Fixture f;
  ScrollWheelEvent e;
  e.continuous = false;
  e.wheel1 = 30;  // up, not yet a step of 50
  f.sink.postScroll(e);
  EXPECT_TRUE(f.calls->calls.empty());
  e.wheel1 = 30;   // 60: one step up, 10 kept
  e.wheel2 = 120;  // two steps left, 20 kept
  f.sink.postScroll(e);
  e.wheel1 = 0;
  e.wheel2 = 0;
  e.scrollPhase = 1;  // a new gesture drops what was kept
  f.sink.postScroll(e);
  e.scrollPhase = 0;
  // 45 is less than a step, so this adds no call to the expected list.
  e.wheel1 = -45;
  f.sink.postScroll(e);
  EXPECT_THAT(f.calls->calls, testing::ElementsAre("steps 0 -1", "steps 1 -2"));
}

// Command is sent as Control (0xffe3) and Shift as 0xffe1. The sink presses them before the key,
// remembers that it did, and lets go of them after the key in the opposite order, so a second
// release finds nothing to undo.
TEST(RemoteInput, KeysHoldTheFlagsModifiersAndReleaseThemInReverse) {
  Fixture f;
  KeyboardEvent e;
  e.keyCode = kCodeA;
  e.flags = kFlagShift | kFlagCommand;
  e.down = true;
  f.sink.postKey(e);
  f.sink.postKey(e);  // auto-repeat: the key again, no more modifiers
  e.down = false;
  f.sink.postKey(e);
  f.sink.postKey(e);  // released twice: nothing is down any more
  EXPECT_THAT(f.calls->calls, testing::ElementsAre("key 0xffe3 down", "key 0xffe1 down",
                                                   "key 0x61 down", "key 0x61 down", "key 0x61 up",
                                                   "key 0xffe1 up", "key 0xffe3 up"));
}

// Shift was pressed by an event of its own, so the flag on the letter must neither press it again
// nor release it with the letter. Otherwise it would go up while the user still holds it.
TEST(RemoteInput, AModifierHeldByTheUserIsNotPressedAgain) {
  Fixture f;
  KeyboardEvent shift;
  shift.keyCode = kCodeShift;
  shift.flags = kFlagShift;
  shift.down = true;
  f.sink.postKey(shift);
  KeyboardEvent a;
  a.keyCode = kCodeA;
  a.flags = kFlagShift;
  a.down = true;
  f.sink.postKey(a);
  a.down = false;
  f.sink.postKey(a);
  shift.down = false;
  f.sink.postKey(shift);
  EXPECT_THAT(f.calls->calls, testing::ElementsAre("key 0xffe1 down", "key 0x61 down",
                                                   "key 0x61 up", "key 0xffe1 up"));
}

// Latin-1 characters have their own code as keysym (0x68, 0xe9); others are 0x1000000 plus the
// code point, so U+2713 becomes 0x1002713. U+1F600 takes two UTF-16 units and must be joined into
// a single keysym, 0x101f600. The newline becomes the Return key, 0xff0d.
TEST(RemoteInput, TextTypesOneKeysymPerCharacterOnKeyDown) {
  Fixture f;
  KeyboardEvent e;
  e.unicode = u"h\u00e9\u2713\U0001F600\n";
  e.down = true;
  EXPECT_TRUE(f.sink.postKey(e));
  e.down = false;
  EXPECT_TRUE(f.sink.postKey(e));  // the release types nothing
  EXPECT_THAT(f.calls->calls,
              testing::ElementsAre("key 0x68 down", "key 0x68 up", "key 0xe9 down", "key 0xe9 up",
                                   "key 0x1002713 down", "key 0x1002713 up", "key 0x101f600 down",
                                   "key 0x101f600 up", "key 0xff0d down", "key 0xff0d up"));
}

// A code without a keysym returns false and makes no call, so the caller can tell it from a key
// that was sent.
TEST(RemoteInput, UnknownKeyCodesAreRefused) {
  Fixture f;
  KeyboardEvent e;
  e.keyCode = 0x3F;  // Fn
  e.down = true;
  EXPECT_FALSE(f.sink.postKey(e));
  EXPECT_TRUE(f.calls->calls.empty());
}

TEST(RemoteInput, GesturesPressTheirShortcutAndReleaseItInReverse) {
  Fixture f;
  EXPECT_TRUE(f.sink.performGesture(MacGesture::spaceRight));
  // Control+Alt+Right, the workspace to the right.
  EXPECT_THAT(f.calls->calls,
              testing::ElementsAre("key 0xffe3 down", "key 0xffe9 down", "key 0xff53 down",
                                   "key 0xff53 up", "key 0xffe9 up", "key 0xffe3 up"));
  // The same sink is used again, so the shortcut's lines must go before the check that locking
  // sends nothing.
  f.calls->calls.clear();
  EXPECT_FALSE(f.sink.performGesture(MacGesture::lockMac));  // the session lock, not a key
  EXPECT_TRUE(f.calls->calls.empty());
}

}  // namespace
}  // namespace tavlio
