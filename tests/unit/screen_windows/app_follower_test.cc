// Following apps opened from the phone: the window of an app activated soon after a phone click
// comes to the shaped display, unless the person at the computer is using the mouse, the app
// is no longer in front, a window is already there, or the display changed.
#include "screen/windows/app_follower.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "base/sim_scheduler.h"
#include "platform/sim/screen/sim_displays.h"
#include "platform/sim/windows/sim_windows.h"

namespace tavlio {
namespace {

constexpr uint32_t kPhone = 100;
constexpr int32_t kApp = 42;

struct FollowerTest : ::testing::Test {
  FollowerTest() {
    displays->setDisplays({{1, Rect{0, 0, 1920, 1080}, 1920}, {kPhone, {1920, 0, 390, 844}, 390}});
    mover = std::make_shared<WindowMover>(WindowMoverDeps{windows, displays, nullptr, nullptr});
    AppFollowerDeps deps;
    deps.mainQueue = main;
    deps.windows = windows;
    deps.mover = mover;
    deps.shapedDisplay = [this] { return shaped; };
    deps.lastPhoneClickAt = [this] { return clickAt; };
    deps.lastLocalInputAt = [this] { return localAt; };
    follower = AppFollower::create(deps);
    window = windows->addWindow(kApp, Rect{100, 100, 200, 100});
    windows->active = window;
  }
  bool onPhone() { return windows->window(window)->frame.x >= 1920; }

  SimScheduler sched;
  std::shared_ptr<SimQueue> main = sched.makeQueue("main");
  std::shared_ptr<SimWindows> windows = std::make_shared<SimWindows>();
  std::shared_ptr<SimDisplays> displays = std::make_shared<SimDisplays>();
  std::shared_ptr<WindowMover> mover;
  std::shared_ptr<AppFollower> follower;
  std::optional<uint32_t> shaped = kPhone;
  double clickAt = 0, localAt = 0;
  WindowID window = 0;
};

TEST_F(FollowerTest, FollowsOnlyAfterARecentPhoneClickAndWhileNothingInterferes) {
  struct Case {
    const char* name;
    double clickAgo;                               // seconds before the event; < 0: never clicked
    std::function<void(FollowerTest&)> meanwhile;  // 0.1 s after the event
    bool follows;
  };
  const Case cases[] = {
      {"a click 1 s ago", 1, nullptr, true},
      {"a click 2.9 s ago", 2.9, nullptr, true},
      {"a click 3 s ago", 3, nullptr, false},
      {"no click at all", -1, nullptr, false},
      {"the local user moves the mouse", 1, [](auto& t) { t.localAt = t.sched.now(); }, false},
      {"another app comes to the front", 1,
       [](auto& t) {
         t.windows->active = t.windows->addWindow(7, Rect{0, 0, 10, 10});
       },
       false},
      {"the shaped display went away", 1, [](auto& t) { t.shaped.reset(); }, false},
      {"another shaped display", 1, [](auto& t) { t.shaped = 101; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows->window(window)->frame = Rect{100, 100, 200, 100};
    windows->active = window;
    shaped = kPhone;
    localAt = 0;
    clickAt = c.clickAgo < 0 ? 0 : sched.now() - c.clickAgo;
    follower->install(kPhone);
    windows->emit({AppEventKind::activated, kApp});
    if (c.meanwhile) {
      sched.advance(0.1);
      c.meanwhile(*this);
    }
    sched.advance(4);
    EXPECT_EQ(onPhone(), c.follows);
    follower->remove();
    sched.advance(10);
  }
}

TEST_F(FollowerTest, LaterChecksCatchAWindowThatAppearsLateAndStopOnceOneMoved) {
  follower->install(kPhone);
  windows->window(window)->unreadableFrame = true;  // not readable yet
  clickAt = sched.now() - 0.5;
  windows->emit({AppEventKind::launched, kApp});
  sched.advance(1.0);  // the checks at 0.25 and 0.6 found nothing to move
  EXPECT_TRUE(windows->calls.empty());
  windows->window(window)->unreadableFrame = false;
  sched.advance(0.3);  // 1.2
  EXPECT_TRUE(onPhone());
  // Dragged back by hand: the remaining checks of this follow do nothing.
  windows->setPosition(window, Point{5, 5});
  windows->calls.clear();
  EXPECT_EQ(follower->pendingFollows(), 1u);
  sched.advance(5);
  EXPECT_TRUE(windows->calls.empty());
  EXPECT_EQ(mover->saved().size(), 1u);
  // Its last check has run: nothing of it is kept.
  EXPECT_EQ(follower->pendingFollows(), 0u);
}

TEST_F(FollowerTest, TerminationsThisProcessAndRemovalAreIgnored) {
  follower->install(kPhone);
  clickAt = sched.now();
  windows->emit({AppEventKind::terminated, kApp});
  windows->addWindow(windows->self, Rect{0, 0, 100, 100});
  windows->emit({AppEventKind::activated, windows->self});
  sched.advance(4);
  EXPECT_TRUE(windows->calls.empty());

  clickAt = sched.now();
  windows->emit({AppEventKind::activated, kApp});
  EXPECT_EQ(follower->pendingFollows(), 1u);
  follower->remove();
  EXPECT_EQ(follower->pendingFollows(), 0u);
  EXPECT_EQ(windows->liveWatches(), 0u);
  sched.advance(4);
  EXPECT_TRUE(windows->calls.empty()) << "pending checks are cancelled";
  EXPECT_FALSE(onPhone());
}

}  // namespace
}  // namespace tavlio
