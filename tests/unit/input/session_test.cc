/*
 * Runs an InputSession on two simulated queues with fake input, accessibility and display sources,
 * and reads what it reports to the phone. Binding the session starts the timers behind focus,
 * password prompt and pointer reports, and ending it stops them. Input goes through the injector
 * first and then through afterInput(), which schedules extra focus refreshes. Pointer sharing and
 * probes run on the main queue, the rest on the network queue, so each test posts its calls to the
 * matching one.
 */
#include <gtest/gtest.h>

#include "base/sim_scheduler.h"
#include "fakes.h"
#include "platform/sim/input/sim_accessibility.h"
#include "platform/sim/input/sim_input_sink.h"
#include "platform/sim/input/sim_local_input_monitor.h"
#include "screen/input/input_session.h"

namespace tavlio {
namespace {

constexpr Rect kMain{0, 0, 1920, 1080};
// Starts at x 1920, where the main display ends, so a global x tells which display a point is on.
constexpr Rect kShaped{1920, 0, 400, 800};
constexpr uint32_t kShapedID = 9;

class InputSessionTest : public ::testing::Test {
 protected:
  InputSessionTest() {
    field->roleValue = ElementRole::textField;
    field->positionValue = Point{2000, 100};
    field->sizeValue = Size{200, 40};
    ax->focused = field;
    InputDisplays displays;
    // These lambdas read shaped when called, not when the session is made, so a test can take the
    // shaped display away midway.
    displays.targetBounds = [this] { return shaped; };
    displays.displayBounds = [this](uint32_t id) {
      return id == kShapedID ? shaped : std::optional<Rect>(kMain);
    };
    displays.shapedBounds = [this] { return shaped; };
    displays.mainBounds = [] { return std::optional<Rect>(kMain); };
    session = InputSession::create(
        {queue, mainQueue, sink, monitor, ax, displays, [this] { return windows; }, nullptr});
    session->attachReports(reports);
    session->onFocusTick = [this] { ++ticks; };
  }

  // The server's dispatch of one input event: inject, then the follow-ups.
  void input(const InputEvent& e) {
    // The event is copied because the task runs after this call. runUntilIdle() runs what is due
    // now; delayed refreshes wait until a test advances the clock.
    queue->async([this, e] {
      session->injector()->handleInput(e);
      session->afterInput(e);
    });
    sched.runUntilIdle();
  }
  void bind() {
    queue->async([this] { session->sessionBound(); });
    sched.runUntilIdle();
  }

  // Declared first because both queues are made from it.
  SimScheduler sched;
  std::shared_ptr<SimQueue> queue = sched.makeQueue("kestrow.net");
  std::shared_ptr<SimQueue> mainQueue = sched.makeQueue("main");
  std::shared_ptr<SimInputSink> sink = std::make_shared<SimInputSink>();
  std::shared_ptr<SimLocalInputMonitor> monitor = std::make_shared<SimLocalInputMonitor>();
  std::shared_ptr<SimAccessibility> ax = std::make_shared<SimAccessibility>();
  std::shared_ptr<SimElement> field = std::make_shared<SimElement>();
  std::optional<Rect> shaped = kShaped;
  std::vector<OnScreenWindow> windows;
  std::shared_ptr<RecordingReports> reports = std::make_shared<RecordingReports>();
  std::shared_ptr<InputSession> session;
  int ticks = 0;
};

TEST_F(InputSessionTest, FocusTimerTicksEverySixTenthsWhileBound) {
  bind();
  // 0.59 and then 0.02 step across the first tick at 0.6 s without depending on exact equality of
  // times.
  sched.advance(0.59);
  EXPECT_EQ(ticks, 0);
  sched.advance(0.02);
  EXPECT_EQ(ticks, 1);
  ASSERT_EQ(reports->focuses.size(), 1u);
  // Fractions of the shaped display: (2000 - 1920) / 400 = 0.2, 100 / 800 = 0.125, 200 / 400 = 0.5
  // and 40 / 800 = 0.05.
  EXPECT_EQ(reports->focuses[0], (TextFocus{true, 0.2, 0.125, 0.5, 0.05}));
  // The clock goes from 0.61 to 1.81 and passes the ticks at 1.2 and 1.8.
  sched.advance(1.2);
  EXPECT_EQ(ticks, 3);
  queue->async([this] { session->sessionEnded(); });
  sched.runUntilIdle();
  EXPECT_FALSE(session->isFocusTimerRunning());
  sched.advance(3);
  EXPECT_EQ(ticks, 3);
}

TEST_F(InputSessionTest, ButtonReleaseRefreshesFocusSoonAfter) {
  bind();
  sched.advance(0.61);  // first tick: editing reported
  ax->focused = nullptr;
  input(ButtonEvent{0, true, 1});
  sched.advance(0.1);
  EXPECT_EQ(reports->focuses.size(), 1u);  // a press schedules nothing
  input(ButtonEvent{0, false, 1});
  // Refreshes at +0.05 and +0.15 make two not-editing readings: reported before the next tick.
  sched.advance(0.14);
  // Only the reading at +0.05 has been taken, and a single not-editing reading is not reported
  // yet.
  EXPECT_EQ(reports->focuses.size(), 1u);
  sched.advance(0.02);
  ASSERT_EQ(reports->focuses.size(), 2u);
  EXPECT_FALSE(reports->focuses[1].isEditing);
  // The clock stands at 0.87, before the tick at 1.2, so the second report came from the refreshes
  // alone.
  EXPECT_EQ(ticks, 1);
}

TEST_F(InputSessionTest, KeyReleaseRefreshesFocusAfterTwoTenths) {
  bind();
  sched.advance(0.61);
  field->positionValue = Point{2100, 100};  // moved a quarter of the display
  input(KeyEvent{0, true, 0});
  input(KeyEvent{0, false, 0});
  sched.advance(0.19);
  EXPECT_EQ(reports->focuses.size(), 1u);
  sched.advance(0.02);
  ASSERT_EQ(reports->focuses.size(), 2u);
  // (2100 - 1920) / 400 = 0.45. The clock is at 0.82, so the key release caused this report and
  // not the regular tick.
  EXPECT_DOUBLE_EQ(reports->focuses[1].x, 0.45);
}

TEST_F(InputSessionTest, FollowUpsDoNothingWithoutABoundSession) {
  input(ButtonEvent{0, false, 1});
  input(KeyEvent{3, false, 0});
  sched.advance(2);
  EXPECT_TRUE(reports->focuses.empty());
}

TEST_F(InputSessionTest, PointerReportsFollowTheSession) {
  sink->setCursor(Point{2020, 400});
  bind();
  sched.advance(0.21);
  ASSERT_EQ(reports->pointers.size(), 1u);
  // The cursor is at (2020, 400), which is 100 / 400 across and 400 / 800 down the shaped display.
  EXPECT_EQ(reports->pointers[0], (PointerState{0.25, 0.5}));
  // The phone's move is reported at the next tick, as fractions of the shaped display.
  input(MoveAbsolute{0.5, 0.25});
  sched.advance(1.0 / 30);
  ASSERT_EQ(reports->pointers.size(), 2u);
  EXPECT_EQ(reports->pointers[1], (PointerState{0.5, 0.25}));
  queue->async([this] { session->sessionEnded(); });
  sched.runUntilIdle();
  input(MoveAbsolute{0.9, 0.9});
  sched.advance(1);
  EXPECT_EQ(reports->pointers.size(), 2u);
}

TEST_F(InputSessionTest, PhoneMovesReachPointerSharing) {
  mainQueue->async([this] { session->pointerSharing()->startSharing(kShapedID); });
  sched.runUntilIdle();
  input(MoveAbsolute{0.5, 0.5});
  EXPECT_TRUE(session->pointerSharing()->phoneHasPointer());
  // A local event right after the phone's move is the phone's: no warp, no local input.
  monitor->emit({LocalEventKind::mouseMoved, {100, 100}, 1, 1, false});
  sched.runUntilIdle();
  // Zero is the state before any local input has been counted, so the event above was not taken
  // for the user's own mouse.
  EXPECT_EQ(session->pointerSharing()->lastLocalInputAt(), 0);
}

TEST_F(InputSessionTest, ProbesUseTheShapedDisplayElseTheMainOne) {
  // In global points the probes hit (2316, 400) inside the scroll bar, (2120, 400) in the window
  // body, and (2120, 8) near its top edge.
  auto window = ax->add(ElementRole::window, {1920, 0, 400, 800});
  ax->add(ElementRole::scrollBar, {2300, 0, 20, 800}, window);
  ax->add(ElementRole::slider, {1900, 1000, 20, 80});
  mainQueue->async([this] {
    session->probe(0.99, 0.5, 1);  // on the shaped display's scroll bar
    session->probe(0.5, 0.5, 2);   // the shaped display's window, 400 below its top
    session->probe(0.5, 0.01, 3);  // its title area
  });
  sched.runUntilIdle();
  // The first three probes must have run by now, since they look up shaped at call time. Without
  // it fractions scale by the main display, so the fourth lands on (1910, 1040), inside the
  // slider.
  shaped.reset();
  mainQueue->async([this] { session->probe(1910.0 / 1920, 1040.0 / 1080, 4); });
  sched.runUntilIdle();
  EXPECT_EQ(reports->probes,
            (std::vector<ProbeResult>{{1, "drag"}, {2, "scroll"}, {3, "drag"}, {4, "drag"}}));
}

TEST_F(InputSessionTest, PasswordAlertIsCheckedOnEachTickAndResetAtTheEnd) {
  windows = {{"gcr-prompter", 0, {100, 100, 400, 200}}};
  bind();
  sched.advance(0.61);
  ASSERT_EQ(reports->alerts.size(), 1u);
  EXPECT_TRUE(reports->alerts[0].active);
  sched.advance(1.2);
  // Two more ticks see the same prompt and send nothing, because only a change is reported.
  EXPECT_EQ(reports->alerts.size(), 1u);
  queue->async([this] { session->sessionEnded(); });
  sched.runUntilIdle();
  bind();
  sched.advance(0.61);
  EXPECT_EQ(reports->alerts.size(), 2u);  // the new session hears of the open prompt
}

TEST_F(InputSessionTest, TimersHoldTheSessionWeakly) {
  bind();
  std::weak_ptr<InputSession> weak = session;
  // This drops the fixture's strong reference. If a timer held another, the session would survive
  // and tick three times in the next 2 s.
  session.reset();
  sched.advance(2);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(ticks, 0);
}

}  // namespace
}  // namespace tavlio
