/*
 * Tests what is reported back about the computer's screen: the focused text field, password
 * prompts, what lies under a point, and the cursor. The watchers take their inputs through
 * simulated objects or lambdas that are read again on each check, so a test changes a field and
 * triggers the next check. Reports land in RecordingReports, where a missing or repeated report
 * shows up in the count. Focus and prompt checks are called directly, while the pointer reporter
 * runs on a simulated clock, first by polling and then with a monitor that announces movement.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "base/sim_scheduler.h"
#include "fakes.h"
#include "platform/sim/input/sim_accessibility.h"
#include "platform/sim/input/sim_input_sink.h"
#include "platform/sim/input/sim_local_input_monitor.h"
#include "screen/input/password_prompt.h"
#include "screen/input/pointer_reporter.h"
#include "screen/input/probe.h"
#include "screen/input/text_focus.h"

namespace tavlio {
namespace {

// The origin is not zero, so a fraction that forgets to subtract it comes out wrong: x 1100 must
// give (1100 - 1000) / 1000 = 0.1.
constexpr Rect kDisplay{1000, 0, 1000, 500};

class TextFocusTest : public ::testing::Test {
 protected:
  TextFocusTest() {
    field = std::make_shared<SimElement>();
    field->roleValue = ElementRole::textField;
    field->positionValue = Point{1100, 100};
    field->sizeValue = Size{300, 20};
    ax->focused = field;
    // refresh() reports nothing unless the watcher has been started.
    watcher.start();
  }
  void refresh() { watcher.refresh(); }

  std::shared_ptr<SimAccessibility> ax = std::make_shared<SimAccessibility>();
  std::shared_ptr<RecordingReports> reports = std::make_shared<RecordingReports>();
  std::shared_ptr<SimElement> field;
  // Declared after ax and reports because its initializer copies both, and members are built in
  // order of declaration.
  TextFocusWatcher watcher{{ax, [] { return kDisplay; }, reports}};
};

TEST_F(TextFocusTest, ReadsEditableElementsAsFractionsOfTheDisplay) {
  // Positions are taken relative to the display and divided by its size; for the first row that is
  // 100/1000, 100/500, 300/1000 and 20/500. An expected `{}` means not editing, with all numbers
  // zero. The tall area would be 400/500 = 0.8 high and is cut to 0.2. A frame at (0, 0) gives x =
  // (0 - 1000) / 1000 = -1, which is accepted only because its size is zero.
  struct Case {
    const char* name;
    ElementRole role;
    bool settable;
    std::optional<Point> position;
    std::optional<Size> size;
    TextFocus expected;
  } cases[] = {
      {"text field",
       ElementRole::textField,
       false,
       Point{1100, 100},
       Size{300, 20},
       {true, 0.1, 0.2, 0.3, 0.04}},
      {"search field",
       ElementRole::searchField,
       false,
       Point{1000, 0},
       Size{100, 50},
       {true, 0, 0, 0.1, 0.1}},
      {"settable other role",
       ElementRole::other,
       true,
       Point{1500, 250},
       Size{10, 10},
       {true, 0.5, 0.5, 0.01, 0.02}},
      {"settable slider is not text",
       ElementRole::slider,
       true,
       Point{1500, 250},
       Size{10, 10},
       {}},
      {"settable check box", ElementRole::checkBox, true, Point{1500, 250}, Size{10, 10}, {}},
      {"button", ElementRole::other, false, Point{1500, 250}, Size{10, 10}, {}},
      {"tall area is capped at a fifth",
       ElementRole::textArea,
       false,
       Point{1000, 0},
       Size{500, 400},
       {true, 0, 0, 0.5, 0.2}},
      {"off the display", ElementRole::textField, false, Point{0, 0}, Size{300, 20}, {}},
      {"zero size counts anywhere",
       ElementRole::textField,
       false,
       Point{0, 0},
       Size{0, 0},
       {true, -1, 0, 0, 0}},
      {"unreadable frame is (0,0,0,0)",
       ElementRole::comboBox,
       false,
       std::nullopt,
       std::nullopt,
       {true, -1, 0, 0, 0}},
  };
  // The cases share one element, so all four of its properties are set each time and nothing
  // carries over from the row before.
  for (const auto& c : cases) {
    field->roleValue = c.role;
    field->valueSettable = c.settable;
    field->positionValue = c.position;
    field->sizeValue = c.size;
    TextFocus f = readFocusedElement(*ax, kDisplay);
    EXPECT_EQ(f.isEditing, c.expected.isEditing) << c.name;
    EXPECT_DOUBLE_EQ(f.x, c.expected.x) << c.name;
    EXPECT_DOUBLE_EQ(f.y, c.expected.y) << c.name;
    EXPECT_DOUBLE_EQ(f.width, c.expected.width) << c.name;
    EXPECT_DOUBLE_EQ(f.height, c.expected.height) << c.name;
  }
  ax->focused = nullptr;
  EXPECT_EQ(readFocusedElement(*ax, kDisplay), TextFocus{});
}

// The delay keeps a short gap between two focused fields from being reported as the end of
// editing.
TEST_F(TextFocusTest, LeavingAFieldIsReportedOnlyOnTheSecondReading) {
  refresh();
  ASSERT_EQ(reports->focuses.size(), 1u);
  EXPECT_TRUE(reports->focuses[0].isEditing);
  refresh();  // the same: nothing
  EXPECT_EQ(reports->focuses.size(), 1u);
  ax->focused = nullptr;
  refresh();
  EXPECT_EQ(reports->focuses.size(), 1u);
  // The first reading without a field only raises the streak; the second one sends the report and
  // sets it back to 0.
  EXPECT_EQ(watcher.notEditingStreak(), 1);
  refresh();
  ASSERT_EQ(reports->focuses.size(), 2u);
  EXPECT_FALSE(reports->focuses[1].isEditing);
  EXPECT_EQ(watcher.notEditingStreak(), 0);
  // The last report already says "not editing", so a further reading of the same kind sends
  // nothing.
  refresh();
  EXPECT_EQ(reports->focuses.size(), 2u);
}

TEST_F(TextFocusTest, ABriefLossOfFocusResetsTheStreak) {
  refresh();
  ax->focused = nullptr;
  refresh();
  ax->focused = field;
  refresh();  // back in the same field: streak cleared, nothing sent
  EXPECT_EQ(watcher.notEditingStreak(), 0);
  ax->focused = nullptr;
  refresh();
  EXPECT_EQ(reports->focuses.size(), 1u);  // again only the first reading of the streak
}

TEST_F(TextFocusTest, SmallMovesAreNotReportedAgain) {
  refresh();
  // (1119 - 1000) / 1000 = 0.119 against the reported 0.1, and 109 / 500 = 0.218 against 0.2.
  field->positionValue = Point{1119, 109};  // 1.9 % and 1.8 %
  refresh();
  EXPECT_EQ(reports->focuses.size(), 1u);
  field->sizeValue = Size{600, 40};  // a different size alone is not reported either
  refresh();
  EXPECT_EQ(reports->focuses.size(), 1u);
  // The comparison is with the last report and not the last reading: 0.121 - 0.1 = 0.021. Measured
  // from the unreported 0.119 it would be only 0.002.
  field->positionValue = Point{1121, 100};  // 2.1 % from the last report
  refresh();
  ASSERT_EQ(reports->focuses.size(), 2u);
  EXPECT_DOUBLE_EQ(reports->focuses[1].x, 0.121);
}

TEST_F(TextFocusTest, NeedsTrustAndAnActiveTimer) {
  // The constructor has already started the watcher, so here the missing trust alone holds the
  // report back, and further down the stopped watcher alone does.
  ax->trusted = false;
  refresh();
  EXPECT_TRUE(reports->focuses.empty());
  ax->trusted = true;
  watcher.stop();
  refresh();
  EXPECT_TRUE(reports->focuses.empty());
  watcher.start();
  refresh();
  EXPECT_EQ(reports->focuses.size(), 1u);
  // A restart forgets the last focus, so the same focus is reported again.
  watcher.start();
  refresh();
  EXPECT_EQ(reports->focuses.size(), 2u);
}

TEST_F(TextFocusTest, ManualAccessibilityIsSwitchedOnOncePerProcess) {
  ax->frontmost = 42;
  refresh();
  refresh();
  ax->frontmost = 43;
  refresh();
  ax->frontmost = 42;
  refresh();
  // Going back to process 42 adds no second entry, so every process handled so far has to be
  // remembered, and not just the latest one.
  EXPECT_EQ(ax->manualEnabled, (std::vector<int32_t>{42, 43}));
}

// ---- password prompt ----

struct PasswordFixture {
  // The watch reads windows and shaped through lambdas on each check(), so assigning to them acts
  // like windows opening, moving or closing.
  std::vector<OnScreenWindow> windows;
  std::optional<Rect> shaped;
  std::shared_ptr<RecordingReports> reports = std::make_shared<RecordingReports>();
  // The lambdas capture this fixture's address, so a fixture must stay where it was built and not
  // be copied.
  PasswordPromptWatch watch{{[this] { return windows; }, [this] { return shaped; }, reports}};
};

TEST(PasswordPrompt, AlertsOnlyForPromptsThePhoneCannotSee) {
  PasswordFixture f;
  // The phone's display covers x from 1920 to 2320. The prompt at 2000 to 2300 lies inside it;
  // after the move it covers 500 to 800 and lies outside.
  f.shaped = Rect{1920, 0, 400, 800};
  f.windows = {{"polkit-gnome-authentication-agent-1", 0, {2000, 100, 300, 200}}};
  f.watch.check();  // on the phone's display: no alert
  EXPECT_TRUE(f.reports->alerts.empty());
  f.windows[0].bounds = {500, 300, 300, 200};  // on the computer's own screen
  f.watch.check();
  // The second check sees the same prompt and must not add another alert.
  f.watch.check();
  ASSERT_EQ(f.reports->alerts.size(), 1u);
  EXPECT_EQ(f.reports->alerts[0], (MacAlert{"password", true}));
  f.windows.clear();  // closed: one "inactive"
  f.watch.check();
  f.watch.check();
  ASSERT_EQ(f.reports->alerts.size(), 2u);
  EXPECT_EQ(f.reports->alerts[1], (MacAlert{"password", false}));
}

TEST(PasswordPrompt, WindowRules) {
  // A window has to be wider than 200 and higher than 100: 201x101 alerts, while a width of 200 or
  // a height of 100 does not. Partial overlap is enough to count as visible on the phone: 1800 to
  // 2200 meets the display that starts at 1920. With no shaped display there is nothing to
  // overlap, so the prompt at x 2000 alerts.
  struct Case {
    const char* name;
    OnScreenWindow window;
    bool withShaped;
    bool alert;
  } cases[] = {
      {"keyring prompt", {"gcr-prompter", 0, {0, 0, 400, 200}}, true, true},
      {"pinentry without shaped display", {"pinentry-gnome3", 0, {2000, 0, 400, 200}}, false, true},
      {"askpass", {"ssh-askpass", 1, {0, 0, 201, 101}}, true, true},
      {"other owner", {"gedit", 0, {0, 0, 400, 200}}, true, false},
      {"owner prefix only", {"gcr-prompter-x", 0, {0, 0, 400, 200}}, true, false},
      {"too narrow", {"gcr-prompter", 0, {0, 0, 200, 200}}, true, false},
      {"too low", {"gcr-prompter", 0, {0, 0, 400, 100}}, true, false},
      {"below the desktop", {"gcr-prompter", -1, {0, 0, 400, 200}}, true, false},
      {"overlaps the phone's display", {"gcr-prompter", 0, {1800, 0, 400, 200}}, true, false},
  };
  for (const auto& c : cases) {
    // A new fixture per row, because the watch remembers whether an alert is showing.
    PasswordFixture f;
    if (c.withShaped)
      f.shaped = Rect{1920, 0, 400, 800};
    f.windows = {c.window};
    f.watch.check();
    EXPECT_EQ(f.watch.alertShown(), c.alert) << c.name;
  }
}

TEST(PasswordPrompt, ResetStartsTheNextSessionWithoutAnAlert) {
  PasswordFixture f;
  f.windows = {{"lxpolkit", 0, {0, 0, 400, 200}}};
  f.watch.check();
  // reset() forgets the alert without reporting it as closed; that is why the two alerts counted
  // below are both active ones.
  f.watch.reset();
  f.watch.check();  // still open: reported again to the new session
  EXPECT_EQ(f.reports->alerts.size(), 2u);
  EXPECT_TRUE(f.reports->alerts[1].active);
}

// ---- probes ----

TEST(Probe, TitleAreasAndDragRoles) {
  SimAccessibility ax;
  // The window's top is at y = 100, and the title distances below are measured from there. Passing
  // the window as last argument makes it the parent; the orphan gets none.
  auto window = ax.add(ElementRole::window, {100, 100, 800, 600});
  auto toolbar = ax.add(ElementRole::toolbar, {100, 100, 800, 80}, window);
  auto group = ax.add(ElementRole::group, {100, 180, 800, 400}, window);
  auto slider = ax.add(ElementRole::slider, {200, 300, 100, 20}, window);
  auto button = ax.add(ElementRole::other, {700, 300, 50, 20}, window);
  auto orphan = ax.add(ElementRole::staticText, {1000, 100, 50, 50});
  (void)toolbar, (void)group, (void)slider, (void)button, (void)orphan;
  // The element found at the point decides together with its distance from the window's top. A
  // slider drags at any height, while a toolbar does so only down to 56 points, even though its
  // own frame reaches 80 points down.
  struct Case {
    Point at;
    const char* kind;
  } cases[] = {
      {{150, 120}, "drag"},     // toolbar, 20 below the window's top
      {{150, 140}, "drag"},     // toolbar, 40 below: within its 56
      {{150, 156}, "drag"},     // exactly 56
      {{150, 157}, "scroll"},   // still the toolbar (frame to 180), but 57 > 56
      {{250, 310}, "drag"},     // slider
      {{720, 310}, "scroll"},   // another role
      {{150, 400}, "scroll"},   // group, far below the top
      {{10, 10}, "scroll"},     // nothing there
      {{1010, 110}, "scroll"},  // window-area role without a window
  };
  for (const auto& c : cases)
    EXPECT_EQ(probeKind(ax, c.at), c.kind) << c.at.x << "," << c.at.y;

  // A window-area element 20 points below its window's top is a title: drag; 40: scroll.
  SimAccessibility plain;
  // Window and text both start at y = 0, so y is the distance itself. The limit for this role lies
  // between 30 and 40, below the toolbar's 56.
  auto w = plain.add(ElementRole::window, {0, 0, 500, 500});
  plain.add(ElementRole::staticText, {0, 0, 500, 100}, w);
  EXPECT_EQ(probeKind(plain, {10, 20}), "drag");
  EXPECT_EQ(probeKind(plain, {10, 30}), "drag");
  EXPECT_EQ(probeKind(plain, {10, 40}), "scroll");
  // The window itself, unreadable position: scroll.
  w->positionValue.reset();
  // Without the window's position no distance can be worked out, so the point that gave "drag"
  // above now falls back to "scroll".
  EXPECT_EQ(probeKind(plain, {10, 20}), "scroll");
}

TEST(Probe, UntrustedOrNonFinitePointsScrollWithoutAskingTheTree) {
  SimAccessibility ax;
  // The slider covers the points asked about, so "scroll" can only come from the checks made
  // before the lookup.
  ax.add(ElementRole::slider, {0, 0, 100, 100});
  ax.trusted = false;
  EXPECT_EQ(probeKind(ax, {10, 10}), "scroll");
  ax.trusted = true;
  EXPECT_EQ(probeKind(ax, {std::nan(""), 10}), "scroll");
  // Both earlier calls must return before any lookup; askedAt records the points that reached the
  // tree.
  EXPECT_TRUE(ax.askedAt.empty());
  EXPECT_EQ(probeKind(ax, {10.1, 10}), "drag");
  ASSERT_EQ(ax.askedAt.size(), 1u);
  // 10.1 has no exact binary form, so 10.1f widened to double differs from the double 10.1. An
  // exact match therefore shows that the point was narrowed to float first.
  EXPECT_EQ(ax.askedAt[0].x, static_cast<double>(10.1f));  // asked at single precision
}

// ---- pointer reports ----

// Counts the cursor reads: each is a round trip to the display server.
class CountingSink : public SimInputSink {
 public:
  std::optional<Point> cursorPosition() override {
    // Counted before the read, so a read that finds no cursor counts as well.
    ++reads;
    return SimInputSink::cursorPosition();
  }
  int reads = 0;
};

// Without a motion watch (the tests below the first fixture have one): the cursor is polled.
class PointerReporterTest : public ::testing::Test {
 protected:
  SimScheduler sched;
  std::shared_ptr<SimQueue> queue = sched.makeQueue("kestrow.net");
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  // Read through a lambda on each tick, so a test can change or remove the display while the
  // reporter runs.
  std::optional<Rect> target = Rect{1000, 0, 1000, 500};
  std::shared_ptr<RecordingReports> reports = std::make_shared<RecordingReports>();
  // Comes last because its arguments use the members above.
  std::shared_ptr<PointerReporter> reporter =
      PointerReporter::create({queue, sink, [this] { return target; }, reports, nullptr});
};

TEST_F(PointerReporterTest, AStillCursorIsReportedOncePerStart) {
  sink->setCursor(Point{1500, 250});
  reporter->start();
  // The first reading comes 0.2 s after start(): nothing at 0.19, one report by 0.21.
  sched.advance(0.19);
  EXPECT_TRUE(reports->pointers.empty());
  sched.advance(0.02);
  ASSERT_EQ(reports->pointers.size(), 1u);
  EXPECT_EQ(reports->pointers[0], (PointerState{0.5, 0.5}));
  sched.advance(5);
  EXPECT_EQ(reports->pointers.size(), 1u);
  // start() without a stop() in between is allowed and forgets the last reported position, so an
  // unmoved cursor is sent once more.
  reporter->start();  // a new session: reported again
  sched.advance(0.25);
  EXPECT_EQ(reports->pointers.size(), 2u);
  reporter->stop();
  sink->setCursor(Point{1900, 400});
  sched.advance(1);
  EXPECT_EQ(reports->pointers.size(), 2u);
}

TEST_F(PointerReporterTest, ThresholdAndOffDisplayValues) {
  sink->setCursor(Point{1500, 250});
  reporter->start();
  sched.advance(0.21);
  sink->setCursor(Point{1500.4, 250});  // 0.0004: below the threshold
  sched.advance(1.0 / 30);
  EXPECT_EQ(reports->pointers.size(), 1u);
  // Only 0.0004 from the previous reading, but 0.0008 from the last report. Measuring from the
  // last report lets slow movement add up until it is sent, where measuring from the last reading
  // would lose it.
  sink->setCursor(Point{1500.8, 250});  // 0.0008 from the last report: sent
  sched.advance(1.0 / 30);
  ASSERT_EQ(reports->pointers.size(), 2u);
  EXPECT_NEAR(reports->pointers[1].x, 0.5008, 1e-12);
  // (500 - 1000) / 1000 = -0.5 and -50 / 500 = -0.1.
  sink->setCursor(Point{500, -50});  // on another display: not clamped
  sched.advance(1.0 / 30);
  ASSERT_EQ(reports->pointers.size(), 3u);
  EXPECT_EQ(reports->pointers[2], (PointerState{-0.5, -0.1}));
}

TEST_F(PointerReporterTest, SkipsTicksWithoutAUsableDisplayOrCursor) {
  reporter->start();
  sink->setCursor(std::nullopt);
  sched.advance(0.5);
  // A display of zero width cannot be divided by, so it is skipped like a missing one.
  target = Rect{0, 0, 0, 500};
  sink->setCursor(Point{1, 1});
  sched.advance(0.5);
  target.reset();
  sched.advance(0.5);
  EXPECT_TRUE(reports->pointers.empty());
  target = Rect{0, 0, 100, 100};
  // Longer than one tick of 1/30 s, so the reporter gets at least one reading; further ones find
  // the cursor unmoved.
  sched.advance(0.05);
  EXPECT_EQ(reports->pointers.size(), 1u);
}

// With the local input monitor, as on the desktop: the cursor is read when something moved it.
class WatchedPointerReporterTest : public PointerReporterTest {
 protected:
  // The base class's own reporter is never started in these tests, so the reads counted in sink
  // come from watched alone.
  WatchedPointerReporterTest() { sink->setCursor(Point{1500, 250}); }
  std::shared_ptr<PointerReporter> make() {
    return PointerReporter::create({queue, sink, [this] { return target; }, timedReports, monitor});
  }
  // The local user's mouse moved the cursor.
  void move(Point to) {
    // The cursor is set before the event goes out, so a read set off by the event finds the new
    // position.
    sink->setCursor(to);
    monitor->emit({LocalEventKind::mouseMoved, to, 1, 0, false});
  }

  // Keeps at and pointers in step: at[i] is the simulated time at which pointers[i] arrived.
  struct TimedReports : RecordingReports {
    explicit TimedReports(SimScheduler& s) : sched(s) {}
    void pointer(const PointerState& p) override {
      RecordingReports::pointer(p);
      at.push_back(sched.now());
    }
    // A reference is enough, because the scheduler belongs to the base fixture, which is built
    // before this object and destroyed after it.
    SimScheduler& sched;
    std::vector<double> at;
  };
  std::shared_ptr<SimLocalInputMonitor> monitor = std::make_shared<SimLocalInputMonitor>();
  std::shared_ptr<TimedReports> timedReports = std::make_shared<TimedReports>(sched);
  // make() uses monitor and timedReports, so this has to be declared after them.
  std::shared_ptr<PointerReporter> watched = make();
};

TEST_F(WatchedPointerReporterTest, AStillCursorIsReadOnceAndNothingRunsAfter) {
  watched->start();
  EXPECT_FALSE(watched->isPolling());
  sched.advance(0.19);
  // The initial 0.2 s delay holds back the read itself and not just the report.
  EXPECT_EQ(sink->reads, 0);
  sched.advance(0.02);
  ASSERT_EQ(timedReports->pointers.size(), 1u);
  EXPECT_EQ(timedReports->pointers[0], (PointerState{0.5, 0.5}));
  sched.advance(10);
  EXPECT_EQ(sink->reads, 1);
  EXPECT_EQ(sched.pending(), 0u);  // no timer left waiting
  EXPECT_EQ(timedReports->pointers.size(), 1u);
  watched->start();  // a new session: reported again
  sched.advance(0.25);
  EXPECT_EQ(timedReports->pointers.size(), 2u);
  watched->stop();
  EXPECT_EQ(monitor->activeWatches(), 0);
  move({1900, 400});
  sched.advance(1);
  EXPECT_EQ(timedReports->pointers.size(), 2u);
  // One read for each of the two starts; the move after stop() adds none.
  EXPECT_EQ(sink->reads, 2);
}

TEST_F(WatchedPointerReporterTest, AMovementIsReportedAtMostThirtyTimesASecondItsEndAlways) {
  watched->start();
  sched.advance(1);
  ASSERT_EQ(timedReports->pointers.size(), 1u);
  // The first move after a still spell is read at once.
  move({1510, 250});
  // This leaves the clock where it is, so a report now means that the move did not have to wait
  // for an interval to pass.
  sched.runUntilIdle();
  ASSERT_EQ(timedReports->pointers.size(), 2u);
  EXPECT_EQ(timedReports->at[1], sched.now());
  // A 500 Hz mouse for 0.3 s, one point per event.
  for (int i = 1; i <= 150; ++i) {
    // 150 events, 2 ms apart, carry the cursor from 1511 to 1660.
    move({1510.0 + i, 250});
    sched.advance(0.002);
  }
  // Gives a read still waiting for its interval time to happen.
  sched.advance(1);
  // Gaps are checked from at[2] on, as at[0] is the report after start and at[1] the first move.
  // The 1e-9 allows for rounding in the summed times.
  const auto& at = timedReports->at;
  for (size_t i = 2; i < at.size(); ++i)
    EXPECT_GE(at[i] - at[i - 1], 1.0 / 30 - 1e-9) << i;
  EXPECT_GE(at.size(), 10u);  // 0.3 s of movement at the report rate
  // 151 moves may cost only a handful of reads, since events arriving within one interval share a
  // read.
  EXPECT_LE(sink->reads, 14);
  // (1660 - 1000) / 1000 = 0.66. The last event may fall inside an interval, so a closing read is
  // needed or the report would stop short of the final position.
  EXPECT_EQ(timedReports->pointers.back(), (PointerState{0.66, 0.5}));  // where it stopped
  int reads = sink->reads;
  sched.advance(5);
  EXPECT_EQ(sink->reads, reads);
}

TEST_F(WatchedPointerReporterTest, AnUnreadableCursorOrDisplayIsReadAgainUntilItCanBe) {
  const Rect display{1000, 0, 1000, 500};
  struct Case {
    const char* name;
    // Each pair changes the fixture's cursor or target directly and emits no event, so only a
    // repeated read can notice the repair.
    std::function<void()> breakIt, mendIt;
  };
  const Case cases[] = {
      {"cursor", [this] { sink->setCursor(std::nullopt); },
       [this] {
         sink->setCursor(Point{1500, 250});
       }},
      {"display", [this] { target.reset(); }, [&] { target = display; }},
      {"empty display",
       [this] {
         target = Rect{1000, 0, 0, 500};
       },
       [&] { target = display; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Broken before start(), so the very first read already fails and retrying has to begin
    // without a movement.
    c.breakIt();
    watched->start();
    sched.advance(0.5);
    EXPECT_TRUE(timedReports->pointers.empty());
    c.mendIt();  // no event says so
    sched.advance(0.05);
    ASSERT_EQ(timedReports->pointers.size(), 1u);
    int reads = sink->reads;
    sched.advance(5);
    EXPECT_EQ(sink->reads, reads);  // readable again: back to waiting for motion
    // Stopping and clearing lets the next case expect exactly one report again.
    watched->stop();
    timedReports->pointers.clear();
  }
}

TEST_F(WatchedPointerReporterTest, ADesktopThatCannotBeWatchedIsPolled) {
  monitor->setUnavailable(true);
  watched->start();
  EXPECT_TRUE(watched->isPolling());
  sched.advance(0.21);
  sink->setCursor(Point{1600, 250});  // no event
  sched.advance(1.0 / 30);
  // No event was emitted, so the second report can only come from a timed read.
  ASSERT_EQ(timedReports->pointers.size(), 2u);
  EXPECT_EQ(timedReports->pointers[1], (PointerState{0.6, 0.5}));
}

TEST_F(WatchedPointerReporterTest, AMoveWithoutAnEventIsReadWhenSaid) {
  watched->start();
  sched.advance(1);
  sink->setCursor(Point{1000, 0});  // warped: no pointer event
  // The call is made on the reporter's own queue, where its other work runs too.
  queue->async([this] { watched->cursorMayHaveMoved(); });
  sched.runUntilIdle();
  ASSERT_EQ(timedReports->pointers.size(), 2u);
  // (1000, 0) is the display's origin, hence (0, 0).
  EXPECT_EQ(timedReports->pointers[1], (PointerState{0, 0}));
}

}  // namespace
}  // namespace tavlio
