/*
 * Feeds input events from the phone to the injector and checks what it posts to a simulated sink.
 * handleInput() posts within the call, so most tests look at the sink right after send(); only the
 * screen lock is handed to another queue and needs the scheduler to run. The injector carries
 * state from one event to the next: its last position, held buttons and keys, the click count and
 * the fraction left over from scrolling. That state decides how a later event is posted, and
 * releaseAll() clears what is held.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/sim_scheduler.h"
#include "platform/sim/input/sim_input_sink.h"
#include "screen/input/input_injector.h"

namespace tavlio {
namespace {

// A target display right of a 1920-point main display.
constexpr Rect kTarget{1920, 0, 800, 600};

class InjectorTest : public ::testing::Test {
 protected:
  InjectorTest() {
    // Inside the target, so a first relative move has a usable starting point.
    sink->setCursor(Point{2000, 100});
    injector = std::make_unique<InputInjector>(
        InputInjectorDeps{queue, mainQueue, sink, [this] { return target; }, [this] { ++locks; }});
    injector->onPhonePointer = [this](Point p) { phonePoints.push_back(p); };
  }

  void send(const InputEvent& e) { injector->handleInput(e); }
  // Uses EXPECT because ASSERT returns without a value and so cannot be used in a function that
  // returns one. The empty case therefore needs its own return, as back() on an empty vector is
  // undefined.
  MouseEvent lastMouse() {
    auto events = sink->mouseEvents();
    EXPECT_FALSE(events.empty());
    return events.empty() ? MouseEvent{} : events.back();
  }

  SimScheduler sched;
  std::shared_ptr<SimQueue> queue = sched.makeQueue("kestrow.net");
  std::shared_ptr<SimQueue> mainQueue = sched.makeQueue("main");
  std::shared_ptr<SimInputSink> sink = std::make_shared<SimInputSink>();
  std::optional<Rect> target = kTarget;
  int locks = 0;
  std::vector<Point> phonePoints;
  std::unique_ptr<InputInjector> injector;
};

// 0.5 gives 1920 + 0.5 * 800 = 2320 and 0.5 * 600 = 300. A fraction of 1 would land on 2720, one
// past the edge, so the limit is 1920 + 800 - 1 = 2719, and 599 for y.
TEST_F(InjectorTest, AbsoluteMovesAreFractionsOfTheTargetAndClampedToItsLastPixel) {
  struct Case {
    double x, y;
    Point expected;
  } cases[] = {
      {0.5, 0.5, {2320, 300}}, {0, 0, {1920, 0}},          {1, 1, {2719, 599}},
      {-0.5, 2, {1920, 599}},  {1e300, -1e300, {2719, 0}},
  };
  for (const auto& c : cases) {
    send(MoveAbsolute{c.x, c.y});
    EXPECT_EQ(lastMouse().position, c.expected) << c.x << "," << c.y;
    EXPECT_EQ(lastMouse().type, MouseEventType::mouseMoved);
    EXPECT_TRUE(lastMouse().marked);
    EXPECT_FALSE(lastMouse().clickState.has_value());
  }
  // The callback runs once per move and gets the clamped point, not the requested one.
  EXPECT_EQ(phonePoints.size(), std::size(cases));
  EXPECT_EQ(phonePoints.back(), (Point{2719, 0}));
}

TEST_F(InjectorTest, RelativeMovesStopAtTheDisplayEdges) {
  // Nothing has been posted yet, so the move starts from the cursor at (2000, 100).
  send(MoveRelative{10, 10});
  EXPECT_EQ(lastMouse().position, (Point{2010, 110}));
  send(MoveRelative{5000, 5000});
  EXPECT_EQ(lastMouse().position, (Point{2719, 599}));
  // Starts from the clamped corner; the overshoot of the previous move is not kept.
  send(MoveRelative{-99999, -99999});
  EXPECT_EQ(lastMouse().position, (Point{1920, 0}));
}

TEST_F(InjectorTest, NonFiniteOrDisplaylessMovesPostNothing) {
  send(MoveRelative{std::nan(""), 1});
  send(MoveAbsolute{0.5, std::numeric_limits<double>::infinity()});
  target.reset();
  send(MoveAbsolute{0.5, 0.5});
  send(MoveRelative{1, 1});
  EXPECT_TRUE(sink->events().empty());
  EXPECT_TRUE(phonePoints.empty());
}

// Each expected x is one more than the position that was taken as current, which shows the source
// used: 2320, 2100, 2101 and then 2102. The waits of 1.5 s outlast the second during which the
// injector's own move counts.
TEST_F(InjectorTest, CurrentPositionPrefersOwnRecentMoveThenTheCursorOnTheDisplay) {
  send(MoveAbsolute{0.5, 0.5});  // posted (2320, 300)
  sink->setCursor(Point{2100, 200});
  // Within a second of its own move the injector uses its own position.
  sched.advance(0.9);
  send(MoveRelative{1, 0});
  EXPECT_EQ(lastMouse().position, (Point{2321, 300}));
  // Later, the system cursor inside the target wins.
  sched.advance(1.5);
  sink->setCursor(Point{2100, 200});
  send(MoveRelative{1, 0});
  EXPECT_EQ(lastMouse().position, (Point{2101, 200}));
  // A cursor outside the target falls back to the last posted position.
  sched.advance(1.5);
  sink->setCursor(Point{100, 100});
  send(MoveRelative{1, 0});
  EXPECT_EQ(lastMouse().position, (Point{2102, 200}));
  // An unreadable cursor counts as (0, 0): outside, so again the last posted position.
  sched.advance(1.5);
  sink->setCursor(std::nullopt);
  send(MoveRelative{1, 0});
  EXPECT_EQ(lastMouse().position, (Point{2103, 200}));
}

TEST_F(InjectorTest, FirstMoveWithoutHistoryStartsFromTheCursorWherePossible) {
  sink->setCursor(Point{100, 100});  // off the target, but nothing posted yet
  send(MoveRelative{0, 0});
  // x 100 is raised to the left edge at 1920, while y 100 is already in range.
  EXPECT_EQ(lastMouse().position, (Point{1920, 100}));  // clamped from the cursor
}

TEST_F(InjectorTest, ButtonsPostClickStatesAndDragsCarryTheHeldCount) {
  send(MoveAbsolute{0.5, 0.5});
  // The third number of a ButtonEvent is the click count; 0 is raised to 1, as the first row
  // shows.
  struct Case {
    ButtonEvent button;
    MouseEventType type;
    MouseButton which;
    int64_t clickState;
  } cases[] = {
      {{0, true, 0}, MouseEventType::leftMouseDown, MouseButton::left, 1},
      {{0, false, 1}, MouseEventType::leftMouseUp, MouseButton::left, 1},
      {{0, true, 2}, MouseEventType::leftMouseDown, MouseButton::left, 2},
  };
  for (const auto& c : cases) {
    send(c.button);
    EXPECT_EQ(lastMouse().type, c.type);
    EXPECT_EQ(lastMouse().button, c.which);
    EXPECT_EQ(lastMouse().clickState, c.clickState);
    EXPECT_EQ(lastMouse().position, (Point{2320, 300}));
  }
  // Double-click and drag: moves are left drags with click state 2.
  send(MoveRelative{10, 0});
  // A held left button turns moves into drags that repeat the count of its press.
  EXPECT_EQ(lastMouse().type, MouseEventType::leftMouseDragged);
  EXPECT_EQ(lastMouse().clickState, 2);
  send(ButtonEvent{0, false, 2});
  send(MoveRelative{10, 0});
  EXPECT_EQ(lastMouse().type, MouseEventType::mouseMoved);
  EXPECT_FALSE(lastMouse().clickState.has_value());
}

TEST_F(InjectorTest, ButtonNumbersOtherThanOneMeanLeftAndRightDragsAreRightDrags) {
  for (int64_t number : {0, 2, 3, -7}) {
    send(ButtonEvent{number, true, 1});
    EXPECT_EQ(lastMouse().type, MouseEventType::leftMouseDown) << number;
    // Released each time so that the next number starts with no button held.
    send(ButtonEvent{number, false, 1});
  }
  EXPECT_FALSE(injector->leftDown());
  EXPECT_FALSE(injector->rightDown());
  // The right button on the wire is number 1.
  send(ButtonEvent{1, true, 1});
  EXPECT_TRUE(injector->rightDown());
  EXPECT_EQ(lastMouse().type, MouseEventType::rightMouseDown);
  EXPECT_EQ(lastMouse().button, MouseButton::right);
  send(MoveRelative{3, 3});
  EXPECT_EQ(lastMouse().type, MouseEventType::rightMouseDragged);
  EXPECT_EQ(lastMouse().button, MouseButton::right);
}

TEST_F(InjectorTest, AButtonThatCouldNotBePostedChangesNoState) {
  sink->setFailPosts(true);
  // The count of 3 must not be stored either, or later events would carry a click that was never
  // posted.
  send(ButtonEvent{0, true, 3});
  EXPECT_FALSE(injector->leftDown());
  EXPECT_EQ(injector->lastClickCount(), 1);
  // A key's held state changes even when its event fails.
  send(KeyEvent{12, true, 0});
  // Keeping the key in the set means releaseAll() will still send a key-up for it.
  EXPECT_EQ(injector->heldKeys(), (std::set<uint16_t>{12}));
}

TEST_F(InjectorTest, ScrollRoundsHalfAwayFromZeroIntoTwoWheels) {
  // wheel1 takes dy and wheel2 takes dx. Halves move away from zero, so -0.5 becomes -1 and -1.5
  // becomes -2, while 0.49 becomes 0. Values beyond the 32-bit range stop at its limits, and a
  // scroll of (0, 0) is still posted.
  struct Case {
    double dx, dy;
    int32_t wheel1, wheel2;
  } cases[] = {
      {0.5, -0.5, -1, 1},
      {2.4, 2.6, 3, 2},
      {-1.5, 0.49, 0, -2},
      {0, 0, 0, 0},
      {1e12, -1e12, INT32_MIN, INT32_MAX},
  };
  for (const auto& c : cases) {
    sink->clear();
    send(ScrollEvent{c.dx, c.dy});
    auto events = sink->scrollEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].wheel1, c.wheel1) << c.dx << "," << c.dy;
    EXPECT_EQ(events[0].wheel2, c.wheel2);
    EXPECT_TRUE(events[0].continuous);
    EXPECT_EQ(events[0].scrollPhase, 0);
    EXPECT_EQ(events[0].momentumPhase, 0);
    EXPECT_TRUE(events[0].marked);
  }
}

TEST_F(InjectorTest, GestureScrollingKeepsRemaindersAndMapsPhases) {
  send(ScrollGesture{0, 0.4, 1});  // began: posted even with nothing whole
  send(ScrollGesture{0, 0.4, 2});  // 0.8: nothing
  send(ScrollGesture{0, 0.4, 2});  // 1.2: one pixel
  send(ScrollGesture{0.3, 0, 3});  // ended with 0.2 vertical left: posted anyway
  auto events = sink->scrollEvents();
  // Four sends but three events: the second adds up to 0.8, with no whole pixel, and a "continue"
  // without one is skipped. The third reaches 1.2, posts 1 and keeps 0.2.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].wheel1, 0);
  EXPECT_EQ(events[0].scrollPhase, 1);
  EXPECT_EQ(events[1].wheel1, 1);
  EXPECT_EQ(events[1].scrollPhase, 2);
  EXPECT_EQ(events[2].wheel1, 0);
  EXPECT_EQ(events[2].wheel2, 0);
  EXPECT_EQ(events[2].scrollPhase, 4);
  EXPECT_NEAR(injector->scrollRemainder().y, 0.2, 1e-9);
  EXPECT_NEAR(injector->scrollRemainder().x, 0.3, 1e-9);
  // A new gesture discards the leftover fraction.
  send(ScrollGesture{0, 0.9, 1});
  // With the old 0.2 kept, 0.9 would make 1.1 and post a pixel.
  EXPECT_EQ(sink->scrollEvents().back().wheel1, 0);
  EXPECT_NEAR(injector->scrollRemainder().y, 0.9, 1e-9);
}

// Phases 1 to 3 map to scroll phases 1, 2 and 4, phases 4 to 6 to momentum phases 1 to 3, and
// other numbers to 0 in both.
TEST_F(InjectorTest, GestureScrollingPhaseTable) {
  struct Case {
    int64_t phase;
    int32_t scroll, momentum;
  } cases[] = {{1, 1, 0}, {2, 2, 0}, {3, 4, 0}, {4, 0, 1},
               {5, 0, 2}, {6, 0, 3}, {0, 0, 0}, {9, 0, 0}};
  for (const auto& c : cases) {
    sink->clear();
    // More than one whole pixel each way, so no phase is skipped for being empty.
    send(ScrollGesture{-2.7, 5.5, c.phase});
    auto events = sink->scrollEvents();
    ASSERT_EQ(events.size(), 1u) << c.phase;
    EXPECT_EQ(events[0].scrollPhase, c.scroll) << c.phase;
    EXPECT_EQ(events[0].momentumPhase, c.momentum) << c.phase;
    EXPECT_TRUE(events[0].continuous);
    EXPECT_TRUE(events[0].marked);
  }
}

TEST_F(InjectorTest, MomentumContinuesSkipEmptyEventsAndTruncateTowardZero) {
  send(ScrollGesture{-0.6, -0.6, 4});  // momentum begin: posted, (0, 0)
  // Truncating -1.2 gives -1 and leaves -0.2; rounding down would give -2. The next event brings
  // the rest to -0.2 + 0.1 = -0.1, which posts nothing.
  send(ScrollGesture{-0.6, -0.6, 5});  // -1.2: one whole pixel each way, toward zero
  send(ScrollGesture{0.1, 0.1, 5});    // -0.1: nothing
  auto events = sink->scrollEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].wheel1, -1);
  EXPECT_EQ(events[1].wheel2, -1);
  EXPECT_EQ(events[1].momentumPhase, 2);
  EXPECT_NEAR(injector->scrollRemainder().x, -0.1, 1e-9);
}

TEST_F(InjectorTest, KeysArePostedWithFlagsAndTrackedUntilReleased) {
  send(KeyEvent{8, true, kFlagCommand});
  send(KeyEvent{56, true, kFlagShift});
  EXPECT_EQ(injector->heldKeys(), (std::set<uint16_t>{8, 56}));
  send(KeyEvent{8, false, kFlagCommand});
  EXPECT_EQ(injector->heldKeys(), (std::set<uint16_t>{56}));
  auto keys = sink->keyEvents();
  ASSERT_EQ(keys.size(), 3u);
  // The empty braces are the text, which a plain key event does not have; the last value is the
  // mark on injected events.
  EXPECT_EQ(keys[0], (KeyboardEvent{8, true, kFlagCommand, {}, true}));
  EXPECT_EQ(keys[2], (KeyboardEvent{8, false, kFlagCommand, {}, true}));
}

TEST_F(InjectorTest, TextIsTypedInRunsOfSixteenCodeUnits) {
  send(TextEvent{std::string(40, 'a')});
  auto keys = sink->keyEvents();
  ASSERT_EQ(keys.size(), 6u);
  // 40 = 16 + 16 + 8. Each run is posted as a key-down and key-up with the same text, so run i
  // sits at 2i and 2i + 1.
  size_t sizes[] = {16, 16, 8};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(keys[2 * i].down);
    EXPECT_FALSE(keys[2 * i + 1].down);
    EXPECT_EQ(keys[2 * i].unicode.size(), sizes[i]);
    EXPECT_EQ(keys[2 * i].unicode, keys[2 * i + 1].unicode);
    EXPECT_EQ(keys[2 * i].keyCode, 0);
    EXPECT_EQ(keys[2 * i].flags, 0u);
    EXPECT_TRUE(keys[2 * i].marked);
  }
  sink->clear();
  send(TextEvent{""});
  EXPECT_TRUE(sink->events().empty());
  // Text is not a held key.
  EXPECT_TRUE(injector->heldKeys().empty());
}

TEST_F(InjectorTest, TextKeepsSurrogatePairsWhole) {
  // The four bytes are one character that takes two UTF-16 units. A cut at 16 would fall between
  // them, so the first run ends at 15 and the pair makes up the second.
  send(TextEvent{std::string(15, 'a') + "\xF0\x9F\x98\x80"});
  auto keys = sink->keyEvents();
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].unicode, std::u16string(15, u'a'));
  EXPECT_EQ(keys[2].unicode, u"\U0001F600");
}

TEST_F(InjectorTest, GesturesGoToTheDesktopAndLockRunsOnTheMainQueue) {
  // Walks the gestures by number from 0 to brightnessDown, 18 in all, so it depends on the enum's
  // values being consecutive and in this order.
  for (int g = 0; g <= static_cast<int>(MacGesture::brightnessDown); ++g)
    send(GestureEvent{static_cast<MacGesture>(g)});
  auto events = sink->events();
  ASSERT_EQ(events.size(), 18u);
  for (int g = 0; g < 18; ++g)
    EXPECT_EQ(std::get<MacGesture>(events[g]), static_cast<MacGesture>(g));
  send(GestureEvent{MacGesture::lockMac});
  EXPECT_EQ(sink->events().size(), 18u);
  EXPECT_EQ(locks, 0);  // not on the server's queue
  sched.runUntilIdle();
  // The lock callback was only posted to the main queue, so it runs once the scheduler does.
  EXPECT_EQ(locks, 1);
}

TEST_F(InjectorTest, WindowAndProbeCasesAreIgnored) {
  send(WindowGrab{0.5, 0.5});
  send(WindowMove{1, 1, 1});
  send(WindowRelease{"left"});
  send(WindowArrange{"right"});
  send(ProbeEvent{0.5, 0.5, 1});
  // These events are accepted without effect here: nothing reaches the sink.
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(InjectorTest, ReleaseAllLetsGoOfEverythingHeldOnce) {
  send(MoveAbsolute{0.5, 0.5});
  send(ButtonEvent{0, true, 2});
  send(ButtonEvent{1, true, 1});
  send(KeyEvent{0, true, 0});
  send(KeyEvent{56, true, kFlagShift});
  send(KeyEvent{1, true, 0});
  send(KeyEvent{1, false, 0});  // released normally: no second key-up
  sink->clear();
  injector->releaseAll();
  auto mouse = sink->mouseEvents();
  ASSERT_EQ(mouse.size(), 2u);
  // The release carries click state 1 although the button was pressed with 2, and it is posted at
  // the last position.
  EXPECT_EQ(mouse[0],
            (MouseEvent{MouseEventType::leftMouseUp, MouseButton::left, {2320, 300}, 1, true}));
  EXPECT_EQ(mouse[1],
            (MouseEvent{MouseEventType::rightMouseUp, MouseButton::right, {2320, 300}, 1, true}));
  auto keys = sink->keyEvents();
  ASSERT_EQ(keys.size(), 2u);
  // A set, because the order of the key-ups does not matter; with the count of 2 above it also
  // rules out a key released twice.
  std::set<uint16_t> released;
  for (const auto& k : keys) {
    EXPECT_FALSE(k.down);
    EXPECT_EQ(k.flags, 0u);
    released.insert(k.keyCode);
  }
  EXPECT_EQ(released, (std::set<uint16_t>{0, 56}));
  EXPECT_FALSE(injector->leftDown());
  EXPECT_FALSE(injector->rightDown());
  EXPECT_EQ(injector->lastClickCount(), 1);
  EXPECT_TRUE(injector->heldKeys().empty());
  sink->clear();
  // The first call emptied the held state, so a repeated call has nothing to post.
  injector->releaseAll();
  EXPECT_TRUE(sink->events().empty());
}

}  // namespace
}  // namespace tavlio
