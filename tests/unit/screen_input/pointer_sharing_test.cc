#include <gtest/gtest.h>

#include "base/sim_scheduler.h"
#include "platform/sim/input/sim_input_sink.h"
#include "platform/sim/input/sim_local_input_monitor.h"
#include "screen/input/pointer_sharing.h"

namespace tavlio {
namespace {

constexpr uint32_t kMainID = 1;
constexpr uint32_t kPhoneID = 7;
constexpr Rect kMain{0, 0, 1920, 1080};
constexpr Rect kPhone{1920, 0, 400, 800};

LocalPointerEvent local(Point at, double dx = 0, double dy = 0) {
  return {LocalEventKind::mouseMoved, at, dx, dy, false};
}

class PointerSharingTest : public ::testing::Test {
 protected:
  PointerSharingTest() {
    sink->setCursor(Point{500, 500});
    sharing = PointerSharing::create({mainQueue, monitor, sink, [](uint32_t id) {
                                        if (id == kPhoneID)
                                          return std::optional<Rect>(kPhone);
                                        if (id == kMainID)
                                          return std::optional<Rect>(kMain);
                                        return std::optional<Rect>();
                                      }});
  }

  void emit(const LocalPointerEvent& e) {
    monitor->emit(e);
    sched.runUntilIdle();
  }
  // The phone parks the cursor on its display, long enough ago that timing alone does not
  // mark local events as the phone's.
  void phoneParks(Point at) {
    sharing->phoneMoved(at);
    sched.runUntilIdle();
    sched.advance(1.0);
  }
  std::vector<SimWarp> warps() {
    std::vector<SimWarp> out;
    for (const auto& e : sink->events())
      if (auto* w = std::get_if<SimWarp>(&e))
        out.push_back(*w);
    return out;
  }

  SimScheduler sched;
  std::shared_ptr<SimQueue> mainQueue = sched.makeQueue("main");
  std::shared_ptr<SimInputSink> sink = std::make_shared<SimInputSink>();
  std::shared_ptr<SimLocalInputMonitor> monitor = std::make_shared<SimLocalInputMonitor>();
  std::shared_ptr<PointerSharing> sharing;
};

TEST_F(PointerSharingTest, IsPhoneEventByMarkerTimeAndDistance) {
  EXPECT_FALSE(sharing->isPhoneEvent(local({10, 10})));  // no phone position yet
  LocalPointerEvent marked = local({10, 10});
  marked.marked = true;
  EXPECT_TRUE(sharing->isPhoneEvent(marked));

  sharing->phoneMoved({2000, 100});
  struct Case {
    double after;  // seconds after the phone's move
    Point at;
    bool phone;
  } cases[] = {
      {0.0, {10, 10}, true},  // right after the phone's move, anywhere
      {0.34, {10, 10}, true},       {0.36, {10, 10}, false},  // later and far away: the local user
      {0.36, {2002, 100}, true},                              // 2 points away: still the phone's
      {0.36, {2003, 100}, false},                             // 3 points away: not
      {100, {2001.5, 101.5}, true},
  };
  double start = sched.now();
  for (const auto& c : cases) {
    sched.advance(start + c.after - sched.now());
    EXPECT_EQ(sharing->isPhoneEvent(local(c.at)), c.phone) << c.after << " " << c.at.x;
  }
}

TEST_F(PointerSharingTest, StartingRemembersTheCursorAndWatchesOnce) {
  sharing->startSharing(kPhoneID);
  EXPECT_EQ(sharing->lastLocal(), (Point{500, 500}));
  sharing->startSharing(kPhoneID);
  EXPECT_EQ(monitor->startCount(), 1);
  EXPECT_EQ(monitor->activeWatches(), 1);
  sharing->stopSharing();
  EXPECT_EQ(monitor->activeWatches(), 0);
  EXPECT_FALSE(sharing->isSharing());
}

TEST_F(PointerSharingTest, LocalNudgeOnThePhoneDisplayReturnsTheCursorOnceEveryHalfSecond) {
  int told = 0;  // the pointer reports hear of each warp
  sharing->onWarp = [&] { ++told; };
  sharing->startSharing(kPhoneID);
  emit(local({600, 400}));  // the local user, on the main display
  EXPECT_EQ(sharing->lastLocal(), (Point{600, 400}));
  phoneParks({2100, 300});
  EXPECT_TRUE(sharing->phoneHasPointer());

  emit(local({2110, 300}, 4, -2));  // the local mouse moves while the cursor is on the phone's
  ASSERT_EQ(warps().size(), 1u);
  EXPECT_EQ(warps()[0].to, (Point{604, 398}));
  EXPECT_EQ(sharing->lastLocal(), (Point{604, 398}));
  EXPECT_FALSE(sharing->phoneHasPointer());

  // The phone takes the pointer again; a second nudge within 0.5 s of the warp does nothing.
  sharing->phoneMoved({2100, 300});
  sched.runUntilIdle();
  sched.advance(0.4);
  emit(local({2150, 300}, 1, 1));
  EXPECT_EQ(warps().size(), 1u);
  // After the half second it warps again.
  sched.advance(0.2);
  emit(local({2150, 300}, 1, 1));
  ASSERT_EQ(warps().size(), 2u);
  EXPECT_EQ(warps()[1].to, (Point{605, 399}));
  EXPECT_EQ(told, 2);
}

TEST_F(PointerSharingTest, PhoneCausedEventsChangeNothing) {
  sharing->startSharing(kPhoneID);
  double before = sharing->lastLocalInputAt();
  sharing->phoneMoved({2100, 300});
  sched.runUntilIdle();
  emit(local({2100, 300}, 5, 5));  // within 0.35 s: the phone's own
  EXPECT_TRUE(warps().empty());
  EXPECT_EQ(sharing->lastLocalInputAt(), before);
  EXPECT_EQ(sharing->lastLocal(), (Point{500, 500}));
  EXPECT_TRUE(sharing->phoneHasPointer());
}

TEST_F(PointerSharingTest, NoWarpWithoutPhonePointerOrKnownLocalPosition) {
  sink->setCursor(std::nullopt);
  sharing->startSharing(kPhoneID);
  EXPECT_FALSE(sharing->lastLocal().has_value());
  phoneParks({2100, 300});
  emit(local({2200, 300}, 1, 1));  // local position unknown: no warp
  EXPECT_TRUE(warps().empty());
  EXPECT_GT(sharing->lastLocalInputAt(), 0);

  // The local user moves on the main display: the phone no longer has the pointer.
  emit(local({700, 700}));
  EXPECT_FALSE(sharing->phoneHasPointer());
  emit(local({2200, 300}, 1, 1));
  EXPECT_TRUE(warps().empty());
}

TEST_F(PointerSharingTest, EventsAreIgnoredOnceSharingStops) {
  sharing->startSharing(kPhoneID);
  phoneParks({2100, 300});
  sharing->stopSharing();
  EXPECT_FALSE(sharing->phoneHasPointer());
  // Delivered to the handler directly (the watch is gone): sharing is off, nothing happens.
  sharing->handleLocalEvent(local({2200, 300}, 1, 1));
  EXPECT_TRUE(warps().empty());
  EXPECT_EQ(sharing->lastLocalInputAt(), 0);
}

TEST_F(PointerSharingTest, TheMonitorHoldsSharingWeakly) {
  sharing->startSharing(kPhoneID);
  monitor->emit(local({600, 400}));
  sharing.reset();  // the handler must not touch a destroyed object
  sched.runUntilIdle();
  EXPECT_EQ(monitor->activeWatches(), 0);
}

}  // namespace
}  // namespace tavlio
