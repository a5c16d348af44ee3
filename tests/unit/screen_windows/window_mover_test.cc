// The window mover on the simulated desktop: gathering with its cascade and the top strip, the
// touch drag with its clamps, the snaps, restoring in reverse order, the main display and the
// curtains.
#include "screen/windows/window_mover.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/sim/screen/sim_displays.h"
#include "platform/sim/windows/sim_curtains.h"
#include "platform/sim/windows/sim_display_layout.h"
#include "platform/sim/windows/sim_windows.h"

namespace tavlio {
namespace {

constexpr uint32_t kMain = 1;
constexpr uint32_t kPhone = 100;
// The phone display starts where the main one ends, covering x from 1920 to 2310. Below the
// 25-point top strip, 844 - 25 = 819 points of height remain, the figure behind most frames
// expected here.
const Rect kPhoneBounds{1920, 0, 390, 844};

// Puts the mover on two simulated displays side by side. Layout and curtains are built on the same
// displays object, so a layout change made through the mover can be read back from the display
// bounds.
struct MoverTest : ::testing::Test {
  MoverTest() {
    displays->setDisplays({{kMain, Rect{0, 0, 1920, 1080}, 1920}, {kPhone, kPhoneBounds, 390}});
    mover = std::make_shared<WindowMover>(WindowMoverDeps{windows, displays, layout, curtains});
  }
  Rect frameOf(WindowID id) { return windows->window(id)->frame; }

  std::shared_ptr<SimWindows> windows = std::make_shared<SimWindows>();
  // Must be declared before the layout and the curtains: members are initialized in declaration
  // order, and both take this pointer.
  std::shared_ptr<SimDisplays> displays = std::make_shared<SimDisplays>();
  std::shared_ptr<SimDisplayLayout> layout = std::make_shared<SimDisplayLayout>(displays);
  std::shared_ptr<SimCurtains> curtains = std::make_shared<SimCurtains>(displays);
  std::shared_ptr<WindowMover> mover;
};

// 1200 x 900 exceeds the 390 x 819 available, so each window is cut to exactly that. No room is
// left in either direction, which holds the cascade offset at zero for all three.
TEST_F(MoverTest, LargeWindowsAreShrunkToTheDisplayBelowTheTopStripWithoutCascade) {
  std::vector<WindowID> ids;
  for (int pid : {10, 11, 12})
    ids.push_back(windows->addWindow(pid, Rect{100, 50, 1200, 900}));
  mover->gatherWindows(kPhone);
  for (WindowID id : ids)
    EXPECT_EQ(frameOf(id), (Rect{1920, 25, 390, 819})) << id;
  // The size is set before the position.
  EXPECT_EQ(windows->calls[0], "setSize 1 390x819");
  EXPECT_EQ(windows->calls[1], "setPosition 1 1920,25");
  // Every window that was moved leaves one saved frame for restoring.
  EXPECT_EQ(mover->saved().size(), 3u);
}

TEST_F(MoverTest, SmallWindowsCascadeBy22PointsAndWrapAt160) {
  // The offset is 22 times the index, modulo 160: index 7 gives 154, index 8 gives 176 - 160 = 16,
  // index 9 gives 38. A 100 x 100 window has 290 points of room sideways and 719 downwards, so
  // nothing is clamped.
  const double expected[] = {0, 22, 44, 66, 88, 110, 132, 154, 16, 38};
  std::vector<WindowID> ids;
  for (int i = 0; i < 10; ++i)
    ids.push_back(windows->addWindow(10, Rect{50.0 + i, 60, 100, 100}));
  mover->gatherWindows(kPhone);
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(frameOf(ids[i]), (Rect{1920 + expected[i], 25 + expected[i], 100, 100})) << i;
}

TEST_F(MoverTest, TheCascadeStopsWhereTheWindowWouldLeaveTheDisplay) {
  // 300 x 800 on 390 x 844: room for 90 points sideways and 19 downwards.
  std::vector<WindowID> ids;
  for (int i = 0; i < 6; ++i)
    ids.push_back(windows->addWindow(10, Rect{0, 0, 300, 800}));
  mover->gatherWindows(kPhone);
  // Each axis is clamped by itself: 390 - 300 = 90 and 819 - 800 = 19. Downwards the limit already
  // holds at index 1 (22 becomes 19), sideways only at index 5 (110 becomes 90).
  const Point expected[] = {{0, 0}, {22, 19}, {44, 19}, {66, 19}, {88, 19}, {90, 19}};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(frameOf(ids[i]), (Rect{1920 + expected[i].x, 25 + expected[i].y, 300, 800})) << i;
}

TEST_F(MoverTest, GatheringSkipsWhatMustNotOrNeedNotMove) {
  struct Case {
    const char* name;
    std::function<void(SimWindows::Window&)> make;
    Rect frame = Rect{10, 10, 400, 300};
  };
  // A window counts as being on the display when the point 10 inside its top left corner is. For
  // (1911, -9) that point is (1921, 1), just within the phone display, although the corner itself
  // lies outside it.
  const Case cases[] = {
      {"minimized", [](auto& w) { w.minimized = true; }},
      {"frame unreadable", [](auto& w) { w.unreadableFrame = true; }},
      {"already on the display (corner plus 10 inside)", [](auto&) {}, Rect{1911, -9, 400, 300}},
      {"this process's own", [this](auto& w) { w.pid = windows->self; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Windows, apps and recorded calls are emptied so that a case sees only its own two windows.
    // The mover is kept, so its saved list must stay empty through all the cases.
    windows->stack.clear();
    windows->apps.clear();
    windows->calls.clear();
    windows->addWindow(windows->self, Rect{0, 0, 1, 1});  // the host's app is listed too
    WindowID id = windows->addWindow(10, c.frame);
    c.make(*windows->window(id));
    mover->gatherWindows(kPhone);
    // The message is evaluated only when the check fails, so front() is not taken from an empty
    // list.
    EXPECT_TRUE(windows->calls.empty()) << windows->calls.front();
    EXPECT_TRUE(mover->saved().empty());
  }
}

TEST_F(MoverTest, AnUnreadableMinimizedStateDoesNotStopAWindowAndOneAppCanBeGathered) {
  WindowID a = windows->addWindow(10, Rect{0, 0, 200, 200});
  WindowID b = windows->addWindow(11, Rect{0, 0, 200, 200});
  // A minimized state that cannot be read counts as not minimized, unlike an unreadable frame,
  // which makes gathering skip the window.
  windows->window(a)->unreadableState = true;
  // The pid limits gathering to that app, so b stays put. With save off the move leaves no record,
  // and a later restore would not undo it.
  mover->gatherWindows(kPhone, 10, /*save=*/false);
  EXPECT_EQ(frameOf(a), (Rect{1920, 25, 200, 200}));
  EXPECT_EQ(frameOf(b), (Rect{0, 0, 200, 200}));
  EXPECT_TRUE(mover->saved().empty());
}

TEST_F(MoverTest, RestoringPutsWindowsBackInReverseOrderSoTheFirstSavedFrameWins) {
  WindowID a = windows->addWindow(10, Rect{100, 100, 500, 400});
  WindowID b = windows->addWindow(11, Rect{700, 200, 300, 300});
  mover->gatherWindows(kPhone);
  // The person at the computer drags one back; the phone gathers again, and follows an app.
  windows->setPosition(a, Point{300, 300});
  // Only a is moved and saved again, now at (300, 300) with its shrunken width of 390. Window b is
  // still on the phone display and is skipped.
  mover->gatherWindows(kPhone);
  windows->setPosition(b, Point{5, 5});
  EXPECT_TRUE(mover->moveAppWindow(11, kPhone));
  // The list now holds a's original, b's original, a at (300, 300) and b at (5, 5), in that order.
  // Walking it backwards applies each window's original last, so the intermediate places are
  // overwritten.
  ASSERT_EQ(mover->saved().size(), 4u);
  windows->calls.clear();
  mover->restoreWindows();
  EXPECT_EQ(frameOf(a), (Rect{100, 100, 500, 400}));
  EXPECT_EQ(frameOf(b), (Rect{700, 200, 300, 300}));
  // Last saved first; position, then size.
  EXPECT_EQ(windows->calls.front(), "setPosition 2 5,5");
  EXPECT_EQ(windows->calls[1], "setSize 2 300x300");
  EXPECT_TRUE(mover->saved().empty());
}

// One drag and its outcome: dx and dy are fractions of the display's width and height, and scale
// is relative to the size at the grab. The flag sizeSet tells whether a resize must be issued at
// all.
struct Drag {
  const char* name;
  double dx, dy, scale;
  Rect expected;
  bool sizeSet;
};

TEST_F(MoverTest, DraggingClampsScaleSizeAndPosition) {
  // A 300 x 400 window at (2000, 100) on the phone display (1920, 0, 390, 844).
  const Drag drags[] = {
      {"plain move", 0.1, 0.05, 1, {2039, 142.2, 300, 400}, false},
      {"scale within 0.01 of 1 leaves the size and the place",
       0,
       0,
       1.009,
       {2000, 100, 300, 400},
       false},
      {"scale 0.1 acts as 0.3, at least 220 x 160", 0, 0, 0.1, {2040, 220, 220, 160}, true},
      {"scale 2 keeps the centre, at most the display", 0, 0, 2, {1955, 25, 390, 800}, true},
      {"scale 10 acts as 4", 0, 0, 10, {1955, 25, 390, 819}, true},
      {"far left stops with 80 points showing", -5, 0, 1, {1920 - 300 + 80, 100, 300, 400}, false},
      {"far right stops 80 points in", 5, 0, 1, {2310 - 80, 100, 300, 400}, false},
      {"up stops below the strip", 0, -5, 1, {2000, 25, 300, 400}, false},
      {"down stops 40 points above the bottom", 0, 5, 1, {2000, 804, 300, 400}, false},
  };
  for (const Drag& d : drags) {
    SCOPED_TRACE(d.name);
    windows->stack.clear();
    windows->apps.clear();
    WindowID id = windows->addWindow(10, Rect{2000, 100, 300, 400});
    ASSERT_TRUE(mover->grabWindow(kPhone, Point{2100, 200}));
    // Cleared after the grab so that the first recorded call is one made by the drag.
    windows->calls.clear();
    mover->moveGrabbed(d.dx, d.dy, d.scale);
    const Rect f = frameOf(id);
    // Positions come from multiplying fractions, so they are compared with a tolerance.
    EXPECT_NEAR(f.x, d.expected.x, 1e-9);
    EXPECT_NEAR(f.y, d.expected.y, 1e-9);
    EXPECT_EQ(f.width, d.expected.width);
    EXPECT_EQ(f.height, d.expected.height);
    // A resize comes before the move, so the first call shows whether one happened. The check
    // relies on the position being set even for scale 1.009, where the frame stays the same.
    EXPECT_EQ(windows->calls.front().rfind("setSize", 0) == 0, d.sizeSet);
  }
}

// The 220 x 160 minimum applies only when the scale really changes the size. Applied to a plain
// drag, it would enlarge this 150 x 100 window about its centre and shift its corner.
TEST_F(MoverTest, APlainDragOfAWindowBelowTheMinimumSizeDoesNotShiftIt) {
  WindowID id = windows->addWindow(10, Rect{2000, 100, 150, 100});
  ASSERT_TRUE(mover->grabWindow(kPhone, Point{2010, 110}));
  mover->moveGrabbed(0.1, 0, 1);
  EXPECT_EQ(frameOf(id), (Rect{2039, 100, 150, 100}));
  // Scaling 1.5 gives 225 x 150, raised to the minimum height, about its centre.
  mover->moveGrabbed(0, 0, 1.5);
  // Measured from the grabbed frame, whose centre is (2075, 150): x = 2075 - 112.5 and y = 150 -
  // 80. The earlier move of 0.1 is gone because this call passes dx 0.
  EXPECT_EQ(frameOf(id), (Rect{1962.5, 70, 225, 160}));
}

TEST_F(MoverTest, MovesAreRelativeToTheFrameAtTheGrab) {
  WindowID id = windows->addWindow(10, Rect{2000, 100, 300, 400});
  ASSERT_TRUE(mover->grabWindow(kPhone, Point{2100, 200}));
  mover->moveGrabbed(0.1, 0, 1);
  mover->moveGrabbed(0.2, 0, 1);
  // The second call replaces the first: 0.2 * 390 = 78 gives 2078. Adding both moves up would give
  // 2117.
  EXPECT_EQ(frameOf(id).x, 2000 + 0.2 * 390);
  // Releasing with "none" leaves it where it was dragged, and ends the grab.
  mover->releaseGrab("none");
  EXPECT_EQ(frameOf(id).x, 2000 + 0.2 * 390);
  EXPECT_FALSE(mover->grab());
  // Without a grab a move is ignored, so late touch events after the release cannot shift the
  // window.
  mover->moveGrabbed(0.5, 0, 1);
  EXPECT_EQ(frameOf(id).x, 2000 + 0.2 * 390);
}

TEST_F(MoverTest, AGrabTakesTheTopmostWindowRaisesItAndNeverTakesThisProcess) {
  WindowID low = windows->addWindow(10, Rect{1920, 0, 390, 844});
  WindowID top = windows->addWindow(11, Rect{2000, 100, 100, 100});
  // Both windows contain this point; the one added last is on top and wins. The next point, (1930,
  // 10), lies only in the lower one, which is then raised to the end of the stack and made active.
  EXPECT_TRUE(mover->grabWindow(kPhone, Point{2050, 150}));
  EXPECT_EQ(mover->grab()->window, top);
  EXPECT_TRUE(mover->grabWindow(kPhone, Point{1930, 10}));
  EXPECT_EQ(mover->grab()->window, low);
  EXPECT_EQ(windows->stack.back().id, low);
  EXPECT_EQ(windows->active, low);
  EXPECT_EQ(mover->grab()->display, kPhoneBounds);

  WindowID own = windows->addWindow(windows->self, Rect{2000, 100, 100, 100});
  (void)own;
  // This process's window covers the point, and the grab fails rather than reaching through to the
  // window beneath it.
  EXPECT_FALSE(mover->grabWindow(kPhone, Point{2050, 150}));
  EXPECT_FALSE(mover->grab()) << "a failed grab clears the old one";
  EXPECT_FALSE(mover->grabWindow(kPhone, Point{5000, 5000}));
  // A drag is measured from the frame at the grab, so a window whose frame cannot be read cannot
  // be grabbed.
  windows->window(low)->unreadableFrame = true;
  EXPECT_FALSE(mover->grabWindow(kPhone, Point{1930, 10}));
}

TEST_F(MoverTest, SnapsPlaceTheWindowByTheTable) {
  struct Case {
    const char* snap;
    Rect expected;
  };
  const Rect R = kPhoneBounds;
  // Halves are 390 / 2 = 195 wide and use the full 819 below the strip. Centring keeps the size: y
  // = 25 + (819 - 400) / 2 = 234.5. An unknown name acts like "none" and leaves the window alone.
  const Case cases[] = {
      {"left", {R.x, 25, 195, 819}},
      {"right", {R.x + 195, 25, 195, 819}},
      {"full", {R.x, 25, 390, 819}},
      {"center", {R.x + 195 - 150, 25 + (819 - 400) / 2.0, 300, 400}},
      {"none", {10, 20, 300, 400}},
      {"diagonal", {10, 20, 300, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.snap);
    windows->stack.clear();
    windows->apps.clear();
    windows->calls.clear();
    WindowID id = windows->addWindow(10, Rect{10, 20, 300, 400});
    mover->snapWindow(id, c.snap, R);
    EXPECT_EQ(frameOf(id), c.expected);
  }
  // Position, size, position again.
  const WindowID id = windows->stack.back().id;
  const std::string n = std::to_string(id);
  windows->calls.clear();
  mover->snapWindow(id, "left", R);
  EXPECT_EQ(windows->calls,
            (std::vector<std::string>{"setPosition " + n + " 1920,25", "setSize " + n + " 195x819",
                                      "setPosition " + n + " 1920,25"}));
  // Centring a window larger than the display fits it; without a readable size nothing moves.
  windows->window(id)->frame = Rect{0, 0, 1000, 2000};
  mover->snapWindow(id, "center", R);
  EXPECT_EQ(frameOf(id), (Rect{1920, 25, 390, 819}));
  windows->window(id)->unreadableFrame = true;
  windows->calls.clear();
  mover->snapWindow(id, "center", R);
  EXPECT_TRUE(windows->calls.empty());
}

TEST_F(MoverTest, ArrangingTheFrontWindowWithNoneCentresIt) {
  windows->addWindow(10, Rect{0, 0, 200, 100});
  WindowID front = windows->addWindow(11, Rect{0, 0, 300, 400});
  windows->active = front;
  // Here "none" means centre, whereas snapWindow leaves the window in place for it. The offsets
  // are (390 - 300) / 2 = 45 and (819 - 400) / 2 = 209.5.
  mover->arrangeFrontWindow("none", kPhone);
  EXPECT_EQ(frameOf(front), (Rect{1920 + 45, 25 + 209.5, 300, 400}));
  mover->arrangeFrontWindow("right", kPhone);
  EXPECT_EQ(frameOf(front), (Rect{1920 + 195, 25, 195, 819}));
  // Without a frontmost app nothing moves.
  windows->active.reset();
  windows->calls.clear();
  mover->arrangeFrontWindow("left", kPhone);
  EXPECT_TRUE(windows->calls.empty());
}

TEST_F(MoverTest, AnAppWindowIsCentredBelowTheStripUnlessOneIsAlreadyThere) {
  WindowID min = windows->addWindow(10, Rect{0, 0, 200, 100});
  WindowID w = windows->addWindow(10, Rect{0, 0, 200, 100});
  // The app's first window is minimized, so it neither counts as being on the display nor is
  // chosen for the move.
  windows->window(min)->minimized = true;
  EXPECT_FALSE(mover->hasWindowOnDisplay(10, kPhone));
  EXPECT_TRUE(mover->moveAppWindow(10, kPhone));
  EXPECT_EQ(frameOf(w), (Rect{1920 + 95, 25 + 359.5, 200, 100}));
  EXPECT_EQ(frameOf(min), (Rect{0, 0, 200, 100}));
  EXPECT_TRUE(mover->hasWindowOnDisplay(10, kPhone));
  EXPECT_FALSE(mover->moveAppWindow(10, kPhone)) << "already there";
  EXPECT_EQ(mover->saved().size(), 1u);
  // A minimized focused window is not moved; neither is this process's.
  windows->window(w)->minimized = true;
  // Taken off the phone display again, so that the refusal below comes from the minimized state
  // and not from a window being there already.
  windows->window(w)->frame.x = 0;
  EXPECT_FALSE(mover->moveAppWindow(10, kPhone));
  windows->addWindow(windows->self, Rect{0, 0, 200, 100});
  EXPECT_FALSE(mover->moveAppWindow(windows->self, kPhone));
}

// The main display is the one at the origin, so making the phone main shifts every display by
// -1920 sideways and keeps their relative places.
TEST_F(MoverTest, TheMainDisplayMovesEveryDisplayAndComesBackExactly) {
  const DisplayLayout before = *layout->current();
  mover->makeMainDisplay(kPhone);
  EXPECT_EQ(displays->mainDisplayID(), kPhone);
  EXPECT_EQ(displays->bounds(kPhone), (Rect{0, 0, 390, 844}));
  EXPECT_EQ(displays->bounds(kMain), (Rect{-1920, 0, 1920, 1080}));
  // Kept for a later run before it was changed.
  EXPECT_EQ(layout->saved, before);
  mover->restoreOrigins();
  EXPECT_EQ(*layout->current(), before);
  EXPECT_FALSE(layout->saved);
  // One layout was applied to make the phone main and one to bring the old layout back. Restoring
  // also drops the saved layout, which makes a second restore do nothing.
  EXPECT_EQ(layout->applied.size(), 2u);
  mover->restoreOrigins();
  EXPECT_EQ(layout->applied.size(), 2u) << "nothing saved, nothing applied";
  // The main display already: nothing is recorded or changed.
  mover->makeMainDisplay(kMain);
  EXPECT_EQ(layout->applied.size(), 2u);
  EXPECT_FALSE(mover->hasSavedLayout());
}

TEST_F(MoverTest, CurtainButtonsCallTheHooksAndMissingCurtainsAreSkipped) {
  int useHere = 0, show = 0;
  mover->onUseHere = [&] { ++useHere; };
  mover->onShowPhoneScreen = [&] { ++show; };
  mover->showCurtains(kPhone);
  // Old curtains are hidden before new ones are shown, so repeated calls do not pile up. The id
  // passed is the phone's display, and the single curtain counted next is for the other one.
  EXPECT_EQ(curtains->calls, (std::vector<std::string>{"hide", "show 100"}));
  EXPECT_EQ(curtains->count(), 1u);
  curtains->actions.useHere();
  curtains->actions.showPhoneScreen();
  EXPECT_EQ(useHere, 1);
  EXPECT_EQ(show, 1);
  mover->removeCurtains();
  EXPECT_EQ(curtains->count(), 0u);

  // Layout and curtains are optional. Without them these calls must return without effect, and the
  // main display stays as it was.
  WindowMover bare(WindowMoverDeps{windows, displays, nullptr, nullptr});
  bare.showCurtains(kPhone);
  bare.makeMainDisplay(kPhone);
  bare.removeCurtains();
  bare.restoreOrigins();
  EXPECT_EQ(displays->mainDisplayID(), kMain);
}

}  // namespace
}  // namespace tavlio
