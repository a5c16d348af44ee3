/*
 * Drives an InputSession on simulated queues, input sink, local monitor and accessibility tree,
 * and checks what it reports to the phone: text focus, pointer position, password alerts and probe
 * answers. Input is posted to the session's queue, injected and then followed up, while sharing
 * and probe calls go through the main queue. Draining the queues runs work that is already due;
 * moving the simulated clock fires the timers behind focus ticks, delayed refreshes and pointer
 * reports. Timed reports need a bound session, so tests that expect them bind first. The target
 * display tests build their own session with fewer collaborators.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/sim_scheduler.h"
#include "fakes.h"
#include "platform/sim/input/sim_accessibility.h"
#include "platform/sim/input/sim_input_sink.h"
#include "platform/sim/input/sim_local_input_monitor.h"
#include "protocol/json_codec.h"
#include "screen/input/input_session.h"

namespace tavlio {
namespace {

constexpr Rect kMain{0, 0, 1920, 1080};
// Starts where the main display ends on the right. A global point becomes a fraction of this
// display by (x - 1920) / 400 and y / 800, which is how the expected reports below are worked out.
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
    // The display lambdas read the fixture's member at call time, so a test can reset or change it
    // after the session exists and the next lookup sees the change.
    displays.targetBounds = [this] { return shaped; };
    displays.displayBounds = [this](uint32_t id) {
      // An id other than the shaped display's resolves to the main display, so a lookup here never
      // fails for an unknown id.
      return id == kShapedID ? shaped : std::optional<Rect>(kMain);
    };
    displays.shapedBounds = [this] { return shaped; };
    displays.mainBounds = [] { return std::optional<Rect>(kMain); };
    session = InputSession::create(
        {queue, mainQueue, sink, monitor, ax, displays, [this] { return windows; }, nullptr});
    session->attachReports(reports);
    session->onFocusTick = [this] { ++ticks; };
    sink->setMonitor(monitor);
  }

  // The server's dispatch of one input event: inject, then the follow-ups.
  void input(const InputEvent& e) {
    // The event is copied into the task because the task runs after this call has returned to the
    // scheduler. Injection must come before the follow-ups, which react to input already made.
    queue->async([this, e] {
      session->injector()->handleInput(e);
      session->afterInput(e);
    });
    // Runs the queued work without reaching the delayed refreshes; those wait for the test to
    // advance the clock, which lets a test check the moment just before and just after each one.
    sched.runUntilIdle();
  }
  void bind() {
    queue->async([this] { session->sessionBound(); });
    sched.runUntilIdle();
  }

  // Declared first because the queues below are made from it during member initialisation. The
  // session comes after the state its lambdas read, so it is destroyed before that state.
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

// Ticks fall at 0.6, 1.2 and 1.8 s after binding: none by 0.59, one by 0.61, three by 1.81. Ending
// the session stops the timer, so three more seconds add nothing.
TEST_F(InputSessionTest, FocusTimerTicksEverySixTenthsWhileBound) {
  bind();
  sched.advance(0.59);
  EXPECT_EQ(ticks, 0);
  sched.advance(0.02);
  EXPECT_EQ(ticks, 1);
  ASSERT_EQ(reports->focuses.size(), 1u);
  // The field at (2000, 100), sized 200 by 40, as fractions of the shaped display: 80/400,
  // 100/800, 200/400 and 40/800.
  EXPECT_EQ(reports->focuses[0], (TextFocus{true, 0.2, 0.125, 0.5, 0.05}));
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
  // Losing the focus takes two readings in a row to be reported, so one reading without a focused
  // field must not end the editing report.
  ax->focused = nullptr;
  input(ButtonEvent{0, true, 1});
  sched.advance(0.1);
  EXPECT_EQ(reports->focuses.size(), 1u);  // a press schedules nothing
  input(ButtonEvent{0, false, 1});
  // Refreshes at +0.05 and +0.15 make two not-editing readings: reported before the next tick.
  sched.advance(0.14);
  // At 0.85 s just the first refresh, at 0.76, has run. The second comes at 0.86, well before the
  // next tick at 1.2, so the tick count below stays at one.
  EXPECT_EQ(reports->focuses.size(), 1u);
  sched.advance(0.02);
  ASSERT_EQ(reports->focuses.size(), 2u);
  EXPECT_FALSE(reports->focuses[1].isEditing);
  EXPECT_EQ(ticks, 1);
}

TEST_F(InputSessionTest, KeyReleaseRefreshesFocusAfterTwoTenths) {
  bind();
  sched.advance(0.61);
  // A field that moved is reported after a single reading, unlike a lost focus. The new x is (2100
  // - 1920) / 400 = 0.45.
  field->positionValue = Point{2100, 100};  // moved a quarter of the display
  input(KeyEvent{0, true, 0});
  input(KeyEvent{0, false, 0});
  sched.advance(0.19);
  EXPECT_EQ(reports->focuses.size(), 1u);
  sched.advance(0.02);
  ASSERT_EQ(reports->focuses.size(), 2u);
  EXPECT_DOUBLE_EQ(reports->focuses[1].x, 0.45);
}

// The field has the focus throughout, so the empty list shows that the missing session, not a
// missing field, holds the refreshes back.
TEST_F(InputSessionTest, FollowUpsDoNothingWithoutABoundSession) {
  input(ButtonEvent{0, false, 1});
  input(KeyEvent{3, false, 0});
  sched.advance(2);
  EXPECT_TRUE(reports->focuses.empty());
}

TEST_F(InputSessionTest, PointerReportsFollowTheSession) {
  sink->setCursor(Point{2020, 400});
  bind();
  // The first pointer report is due within 0.21 s of binding: (2020 - 1920) / 400 = 0.25 and 400 /
  // 800 = 0.5.
  sched.advance(0.21);
  ASSERT_EQ(reports->pointers.size(), 1u);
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

TEST_F(InputSessionTest, ACursorReturnedToTheLocalUserIsReported) {
  sink->setCursor(Point{100, 100});  // the local user, on the main display
  bind();
  // Sharing starts while the cursor is at (100, 100), which becomes the remembered local position
  // that the later warp starts from.
  mainQueue->async([this] { session->pointerSharing()->startSharing(kShapedID); });
  sched.advance(0.21);
  input(MoveAbsolute{0.5, 0.5});  // the phone parks the cursor on its display
  // Waits past the 0.35 s in which any local event counts as the phone's. The nudge below is also
  // more than 2 points from the parked (2120, 400), so distance does not claim it either.
  sched.advance(1);
  // The local mouse nudges it there: it goes back beside where the local user left it, by a
  // warp, which no pointer event reports.
  sink->setCursor(Point{2130, 410});
  monitor->emit({LocalEventKind::mouseMoved, {2130, 410}, 8, 4, false});
  sched.advance(0.1);
  // The remembered (100, 100) plus the event's deltas of 8 and 4. The cursor is now off the shaped
  // display, so its reported x is negative: (108 - 1920) / 400 = -4.53.
  ASSERT_EQ(sink->cursorPosition(), (Point{108, 104}));
  ASSERT_FALSE(reports->pointers.empty());
  EXPECT_EQ(reports->pointers.back(), (PointerState{(108.0 - 1920) / 400, 104.0 / 800}));
  // Read on the warp's word alone, had the reports read before the warp was made.
  size_t before = reports->pointers.size();
  sink->setCursor(Point{120, 100});
  // Calls the warp callback by hand, without a local event, so the one new report must come from
  // the callback making the session read the cursor again.
  mainQueue->async([this] { session->pointerSharing()->onWarp(); });
  sched.advance(0.1);
  ASSERT_EQ(reports->pointers.size(), before + 1);
  EXPECT_EQ(reports->pointers.back(), (PointerState{(120.0 - 1920) / 400, 100.0 / 800}));
}

TEST_F(InputSessionTest, PhoneMovesReachPointerSharing) {
  mainQueue->async([this] { session->pointerSharing()->startSharing(kShapedID); });
  sched.runUntilIdle();
  input(MoveAbsolute{0.5, 0.5});
  EXPECT_TRUE(session->pointerSharing()->phoneHasPointer());
  // A local event right after the phone's move is the phone's: no warp, no local input.
  monitor->emit({LocalEventKind::mouseMoved, {100, 100}, 1, 1, false});
  // The clock has not moved since the phone's move, so the event falls inside the 0.35 s window
  // although it is far from the phone's position.
  sched.runUntilIdle();
  EXPECT_EQ(session->pointerSharing()->lastLocalInputAt(), 0);
}

TEST_F(InputSessionTest, ProbesUseTheShapedDisplayElseTheMainOne) {
  // On the shaped display the first probe lands at (2316, 400), inside the scroll bar; the second
  // at (2120, 400), in the plain window; the third at (2120, 8), near the window's top.
  auto window = ax->add(ElementRole::window, {1920, 0, 400, 800});
  ax->add(ElementRole::scrollBar, {2300, 0, 20, 800}, window);
  ax->add(ElementRole::slider, {1900, 1000, 20, 80});
  mainQueue->async([this] {
    session->probe(0.99, 0.5, 1);  // on the shaped display's scroll bar
    session->probe(0.5, 0.5, 2);   // the shaped display's window, 400 below its top
    session->probe(0.5, 0.01, 3);  // its title area
  });
  // The first three probes must run before the shaped display is removed, since they look its
  // bounds up when they run. The fourth then falls back to the main display and hits the slider at
  // (1910, 1040).
  sched.runUntilIdle();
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
  // Two more ticks see the same prompt and stay silent: an alert is sent on a change, not on each
  // check.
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
  session.reset();
  // Long enough for three ticks. The expired pointer shows that no pending timer owns the session,
  // and the zero count that none fired into it.
  sched.advance(2);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(ticks, 0);
}

TEST_F(InputSessionTest, TheServersComponentInjectsThenFollowsUp) {
  auto component = session->component();
  RouteTable routes;
  component->registerRoutes(routes);
  int clicks = 0;
  session->onPhoneClick = [&] { ++clicks; };
  bind();
  sched.advance(0.61);
  ax->focused = nullptr;
  // Encodes each event as a wire payload and dispatches it by message type, so decoding and
  // routing are tested along with the injection.
  auto send = [&](InputEvent e) { routes.dispatch(MessageType::input, encodeRecord(e)); };
  queue->async([&] {
    send(MoveAbsolute{0.5, 0.5});
    send(ButtonEvent{0, true, 1});
    send(ButtonEvent{0, false, 1});
    send(KeyEvent{4, true, 0});
    send(KeyEvent{4, false, 0});
  });
  sched.runUntilIdle();
  EXPECT_EQ(clicks, 2);  // one button release, one key release
  // The move, the press and the release; the two key events are not counted among the mouse
  // events.
  EXPECT_EQ(sink->mouseEvents().size(), 3u);
  // The refreshes come 0.05 and 0.15 s after the button release. The key release's own refresh, at
  // 0.2 s, is not due yet.
  sched.advance(0.16);  // the button release's refreshes end the editing report
  ASSERT_EQ(reports->focuses.size(), 2u);
  EXPECT_FALSE(reports->focuses[1].isEditing);
  queue->async([&] {
    send(ButtonEvent{0, true, 1});
    component->releaseInput();
  });
  sched.runUntilIdle();
  EXPECT_FALSE(session->injector()->leftDown());
  EXPECT_EQ(clicks, 2);  // releaseAll is not a phone click
}

TEST_F(InputSessionTest, TheComponentServesTheInjectorCasesAndProbesOnly) {
  RouteTable routes;
  session->component()->registerRoutes(routes);
  EXPECT_TRUE(routes.servesInput<MoveRelative>());
  EXPECT_TRUE(routes.servesInput<GestureEvent>());
  EXPECT_TRUE(routes.servesInput<ProbeEvent>());
  // The window cases stay free for the window mover.
  EXPECT_FALSE(routes.servesInput<WindowGrab>());
  EXPECT_FALSE(routes.servesInput<WindowArrange>());
  // Counts in an int because a uint8_t could never reach 256. Bytes that map to no message type
  // are skipped; each type other than input must have no route.
  for (int byte = 0; byte < 256; ++byte) {
    auto type = messageTypeFromByte(uint8_t(byte));
    if (type && *type != MessageType::input) {
      EXPECT_FALSE(routes.serves(*type)) << messageTypeName(*type);
    }
  }
}

TEST_F(InputSessionTest, TheServersComponentFollowsTheSessionsLife) {
  auto component = session->component();
  windows = {{"gcr-prompter", 0, {100, 100, 400, 200}}};
  queue->async([&] { component->sessionStarted(false); });
  sched.advance(0.61);
  EXPECT_TRUE(session->isFocusTimerRunning());
  EXPECT_EQ(reports->alerts.size(), 1u);
  // A lost connection stops the timers but keeps the alert state for a resume.
  queue->async([&] { component->connectionClosed(); });
  sched.advance(2);
  EXPECT_FALSE(session->isFocusTimerRunning());
  EXPECT_TRUE(session->passwordPrompt().alertShown());
  // True marks a resumed session, so the alert already sent is not repeated. Compare a session
  // that was ended and bound again, which hears of the open prompt a second time.
  queue->async([&] { component->sessionStarted(true); });
  sched.advance(0.61);
  EXPECT_EQ(reports->alerts.size(), 1u);  // still open, already told
  queue->async([&] { component->sessionEnded(); });
  sched.runUntilIdle();
  EXPECT_FALSE(session->passwordPrompt().alertShown());
}

TEST_F(InputSessionTest, TheComponentAnswersProbesOnTheMainQueue) {
  ax->add(ElementRole::slider, {1920, 0, 400, 100});
  RouteTable routes;
  session->component()->registerRoutes(routes);
  bool answeredAtOnce = false;
  queue->async([&] {
    routes.dispatch(MessageType::input, encodeRecord(InputEvent{ProbeEvent{0.5, 0.05, 5}}));
    answeredAtOnce = !reports->probes.empty();  // not answered yet: that is the main queue's
    // Neither an input case the component does not serve nor a payload that fails to parse may add
    // a result or stop the queue; the one probe is still answered.
    routes.dispatch(MessageType::input, encodeRecord(InputEvent{WindowGrab{0.5, 0.5}}));
    routes.dispatch(MessageType::input, toBytes("not json"));
  });
  sched.runUntilIdle();
  EXPECT_FALSE(answeredAtOnce);
  EXPECT_EQ(reports->probes, (std::vector<ProbeResult>{{5, "drag"}}));
}

TEST(InputSessionTarget, KeepsTheTargetDisplayWhenNoProviderIsGiven) {
  SimScheduler sched;
  auto queue = sched.makeQueue("kestrow.net");
  auto mainQueue = sched.makeQueue("main");
  auto sink = std::make_shared<SimInputSink>();
  std::map<uint32_t, Rect> screens = {{1, kMain}, {9, kShaped}};
  InputDisplays displays;
  // Captures the map by reference, so moving or erasing a screen below changes what the session
  // finds at its next lookup.
  displays.displayBounds = [&](uint32_t id) {
    auto it = screens.find(id);
    return it == screens.end() ? std::nullopt : std::optional<Rect>(it->second);
  };
  displays.mainBounds = [] { return std::optional<Rect>(kMain); };
  auto session =
      InputSession::create({queue, mainQueue, sink, nullptr, nullptr, displays, nullptr, nullptr});
  // The main display until told otherwise.
  session->injector()->handleInput(MoveAbsolute{1, 1});
  // A fraction of 1 would give (1920, 1080), just outside the display, so it is held to the last
  // point inside.
  EXPECT_EQ(sink->mouseEvents().back().position, (Point{1919, 1079}));
  // A new target: the pointer goes to its centre, and moves are confined to it.
  session->setTargetDisplay(9, kShaped);
  EXPECT_EQ(sink->mouseEvents().back().position, (Point{2120, 400}));
  session->injector()->handleInput(MoveRelative{-5000, 0});
  // The move would end far to the left on the main display, but x is held at the target's left
  // edge.
  EXPECT_EQ(sink->mouseEvents().back().position, (Point{1920, 400}));
  // The display moved: its live bounds count.
  screens[9] = Rect{0, 1080, 400, 800};
  session->injector()->handleInput(MoveAbsolute{0, 0});
  EXPECT_EQ(sink->mouseEvents().back().position, (Point{0, 1080}));
  // Gone from the list: the bounds it was targeted with.
  screens.erase(9);
  session->injector()->handleInput(MoveAbsolute{0, 0});
  // The lookup now returns nothing, so the bounds handed to setTargetDisplay are used, not the
  // moved ones seen last.
  EXPECT_EQ(sink->mouseEvents().back().position, (Point{1920, 0}));
}

TEST(InputSessionTarget, ANewTargetDisplayIsReportedWhereTheCursorStays) {
  SimScheduler sched;
  auto queue = sched.makeQueue("kestrow.net");
  auto mainQueue = sched.makeQueue("main");
  auto sink = std::make_shared<SimInputSink>();
  auto monitor = std::make_shared<SimLocalInputMonitor>();
  sink->setMonitor(monitor);
  sink->setCursor(Point{2120, 400});  // the shaped display's centre
  InputDisplays displays;
  displays.displayBounds = [](uint32_t id) {
    return std::optional<Rect>(id == kShapedID ? kShaped : kMain);
  };
  displays.mainBounds = [] { return std::optional<Rect>(kMain); };
  auto session =
      InputSession::create({queue, mainQueue, sink, monitor, nullptr, displays, nullptr, nullptr});
  auto reports = std::make_shared<RecordingReports>();
  session->attachReports(reports);
  queue->async([&] { session->sessionBound(); });
  sched.advance(1);
  ASSERT_EQ(reports->pointers.size(), 1u);
  // With no shaped display provider the fractions are of the main display, so x is above 1 for a
  // cursor beyond its right edge. One second without motion gives one report.
  EXPECT_EQ(reports->pointers[0], (PointerState{2120.0 / 1920, 400.0 / 1080}));
  // The pointer is sent to the centre it is already at: no motion, but new fractions.
  queue->async([&] { session->setTargetDisplay(kShapedID, kShaped); });
  sched.advance(0.1);
  ASSERT_EQ(reports->pointers.size(), 2u);
  EXPECT_EQ(reports->pointers[1], (PointerState{0.5, 0.5}));
}

// Keeps each message in the order sent and never asks for a frame to be skipped.
class RecordingOutput : public SessionOutput {
 public:
  void send(MessageType type, Bytes payload) override { sent.emplace_back(type, payload); }
  bool shouldSkipScreenFrame() const override { return false; }
  bool shouldSkipCameraFrame() const override { return false; }
  std::vector<std::pair<MessageType, Bytes>> sent;
};

TEST_F(InputSessionTest, ReportsGoOutAsWireRecordsOnTheAttachedOutput) {
  auto output = std::make_shared<RecordingOutput>();
  session->attach(output);
  sink->setCursor(Point{2020, 400});
  windows = {{"gcr-prompter", 0, {100, 100, 400, 200}}};
  bind();
  sched.advance(0.61);
  mainQueue->async([this] { session->probe(0.5, 0.5, 77); });
  sched.runUntilIdle();
  EXPECT_TRUE(reports->pointers.empty());  // the output replaced the earlier target

  std::map<MessageType, Bytes> byType;
  // emplace keeps the first payload of each type and ignores repeats, so the checks below read the
  // earliest report of each kind.
  for (auto& [type, payload] : output->sent)
    byType.emplace(type, payload);
  ASSERT_EQ(byType.count(MessageType::pointer), 1u);
  EXPECT_EQ(decodeRecord<PointerState>(byType[MessageType::pointer]), (PointerState{0.25, 0.5}));
  ASSERT_EQ(byType.count(MessageType::textFocus), 1u);
  EXPECT_EQ(decodeRecord<TextFocus>(byType[MessageType::textFocus]),
            (TextFocus{true, 0.2, 0.125, 0.5, 0.05}));
  ASSERT_EQ(byType.count(MessageType::macAlert), 1u);
  EXPECT_EQ(decodeRecord<MacAlert>(byType[MessageType::macAlert]), (MacAlert{"password", true}));
  ASSERT_EQ(byType.count(MessageType::probeResult), 1u);
  EXPECT_EQ(decodeRecord<ProbeResult>(byType[MessageType::probeResult]),
            (ProbeResult{77, "scroll"}));
}

}  // namespace
}  // namespace tavlio
