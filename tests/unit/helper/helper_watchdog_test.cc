/*
 * Drives Helper on simulated time against a fake that logs each change to sleep and wake settings.
 * start() first undoes leftovers, setLidClosedMode() makes or undoes the change, and stillWanted()
 * postpones the moment when the watchdog undoes it by itself. Advancing the scheduler fires the
 * watchdog, so hours of check-ins pass at once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sim_scheduler.h"
#include "helper/helper.h"

namespace tavlio {
namespace {

// Records every change the helper makes; knobs make each one fail.
class FakeSleepControl : public SleepControl {
 public:
  bool disableSleep() override {
    log.push_back("sleep off");
    // Set even when the call is about to report failure, so a test can tell whether the helper
    // undoes a change it was told had failed.
    held = true;
    return inhibitorWorks;
  }
  bool enableSleep() override {
    log.push_back("sleep on");
    held = false;
    return true;
  }
  bool enableWakeOnNetwork() override {
    log.push_back("wake on");
    return wakeWorks;
  }
  void restoreWakeOnNetwork() override { log.push_back("wake restored"); }

  bool inhibitorWorks = true;
  bool wakeWorks = true;
  bool held = false;
  std::vector<std::string> log;
};

class HelperTest : public ::testing::Test {
 protected:
  // start() logs a restore of its own; emptying the log leaves each test with only the changes it
  // causes.
  void SetUp() override {
    helper.start();
    control.log.clear();
  }
  // Order matters: the queue is made from sched, and helper holds on to queue and control, so it
  // is built last and destroyed first.
  SimScheduler sched;
  std::shared_ptr<SimQueue> queue = sched.makeQueue("tavlio.helper");
  FakeSleepControl control;
  Helper helper{*queue, control};
};

TEST(HelperStartTest, StartRestoresSleepLeftFromAnEarlierRun) {
  SimScheduler sched;
  auto queue = sched.makeQueue("tavlio.helper");
  FakeSleepControl control;
  control.held = true;
  Helper helper(*queue, control);
  helper.start();
  EXPECT_FALSE(control.held);
  EXPECT_EQ(control.log, (std::vector<std::string>{"sleep on", "wake restored"}));
}

TEST_F(HelperTest, SleepComesBackBetween180And210SecondsAfterTheLastCheckIn) {
  sched.advance(7);  // calls arrive between watchdog ticks
  EXPECT_TRUE(helper.setLidClosedMode(true));
  EXPECT_EQ(control.log, (std::vector<std::string>{"sleep off", "wake on"}));
  // A tick every 30 s notices the 180 s timeout at most 30 s late. The two looks fall exactly 180
  // and 210 s after the check-in.
  sched.advance(180);
  EXPECT_TRUE(control.held) << "180 s is not more than the timeout";
  sched.advance(30);
  EXPECT_FALSE(control.held);
  EXPECT_FALSE(helper.sleepDisabledByUs());
  EXPECT_EQ(control.log.back(), "wake restored");
}

TEST_F(HelperTest, CheckInsEvery15SecondsKeepSleepOffForHours) {
  helper.setLidClosedMode(true);
  // 720 rounds of 15 s make 10800 s, three hours.
  for (int i = 0; i < 4 * 60 * 3; ++i) {
    sched.advance(15);
    helper.stillWanted();
  }
  EXPECT_TRUE(control.held);
  // Then the app hangs.
  sched.advance(211);
  // 211 s is one more than 180 + 30, so the change is undone wherever the last check-in fell
  // between ticks.
  EXPECT_FALSE(control.held);
}

TEST_F(HelperTest, WatchdogLeavesSleepAloneWhenTheAppTurnedTheModeOff) {
  helper.setLidClosedMode(true);
  helper.setLidClosedMode(false);
  control.log.clear();
  sched.advance(600);
  EXPECT_TRUE(control.log.empty());
}

TEST_F(HelperTest, FailedChangesStillLeaveTheWatchdogToUndoThem) {
  struct Case {
    bool inhibitor, wake, expected;
  } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
  for (const Case& c : cases) {
    control.inhibitorWorks = c.inhibitor;
    control.wakeWorks = c.wake;
    EXPECT_EQ(helper.setLidClosedMode(true), c.expected) << c.inhibitor << c.wake;
    // A call that answered false still counts as the helper's own change, because one half of it
    // may be in place. The watchdog then clears the flag, which lets the next case start fresh.
    EXPECT_TRUE(helper.sleepDisabledByUs());
    sched.advance(211);
    EXPECT_FALSE(helper.sleepDisabledByUs());
    EXPECT_FALSE(control.held);
  }
}

TEST_F(HelperTest, TurningTheModeOffWithoutItOnStillEnablesSleepAndAnswers) {
  EXPECT_TRUE(helper.setLidClosedMode(false));
  EXPECT_EQ(control.log, (std::vector<std::string>{"sleep on", "wake restored"}));
}

TEST_F(HelperTest, ShutdownEnablesSleepAndStopsTheWatchdog) {
  helper.setLidClosedMode(true);
  helper.shutdown();
  EXPECT_FALSE(control.held);
  control.log.clear();
  sched.advance(600);
  EXPECT_TRUE(control.log.empty());
  // Shutdown must also cancel the repeating timer, or an entry would stay queued here.
  EXPECT_EQ(sched.pending(), 0u);
}

TEST(HelperTimingTest, ShorterTimeoutForTestsIsHonoured) {
  SimScheduler sched;
  auto queue = sched.makeQueue("tavlio.helper");
  FakeSleepControl control;
  // The tick interval comes first, then the timeout. At 3 s the age is not yet above the limit;
  // the tick at 3.5 s undoes the mode.
  Helper helper(*queue, control, Helper::Timing{0.5, 3});
  helper.start();
  helper.setLidClosedMode(true);
  sched.advance(3);
  EXPECT_TRUE(control.held);
  sched.advance(1);
  EXPECT_FALSE(control.held);
}

}  // namespace
}  // namespace tavlio
