/*
 * Checks when a watch on one queue decides that the main queue hangs and asks for a relaunch. The
 * watch ticks every 5 s and posts work to the main queue; an answer shows that the queue still
 * runs. The tests hold those answers back with a blockable queue, move the simulated clock, and
 * read the times at which the relauncher was asked.
 */
#include <gtest/gtest.h>

#include <deque>

#include "base/sim_scheduler.h"
#include "platform/sim/process/sim_process.h"
#include "services/status/hang_watch.h"

namespace tavlio {
namespace {

// A main queue that can be stuck: while blocked, posted work waits and runs (in order) only once
// it is unblocked, as on a main thread busy with something else.
class StuckableQueue : public SerialQueue {
 public:
  explicit StuckableQueue(std::shared_ptr<SimQueue> q) : q_(std::move(q)) {}
  void async(std::function<void()> fn) override {
    // Counted before the branch, so held-back work counts as posted too.
    ++posted;
    if (blocked_)
      waiting_.push_back(std::move(fn));
    else
      q_->async(std::move(fn));
  }
  // Delayed and synchronous calls pass straight through even while blocked; async() alone is held
  // back.
  WorkHandle after(double s, std::function<void()> fn) override { return q_->after(s, fn); }
  void sync(std::function<void()> fn) override { q_->sync(fn); }
  bool isCurrent() const override { return q_->isCurrent(); }
  double now() const override { return q_->now(); }
  const std::string& label() const override { return q_->label(); }

  int posted = 0;
  void block() { blocked_ = true; }
  void unblock() {
    blocked_ = false;
    // Handed to the inner queue directly, so posted does not count them twice. They run when the
    // scheduler next advances, not inside unblock().
    for (auto& fn : waiting_)
      q_->async(std::move(fn));
    waiting_.clear();
  }

 private:
  std::shared_ptr<SimQueue> q_;
  bool blocked_ = false;
  std::deque<std::function<void()>> waiting_;
};

struct HangWatchTest : ::testing::Test {
  SimScheduler sched;
  std::shared_ptr<SimQueue> watchQueue = sched.makeQueue("tavlio.hangwatch");
  StuckableQueue mainQueue{sched.makeQueue("main")};
  SimDebuggerProbe debugger;
  SimRelauncher relauncher{watchQueue.get()};
  HangWatch watch{*watchQueue, mainQueue, debugger, relauncher};
};

TEST_F(HangWatchTest, AResponsiveMainThreadIsNeverRestarted) {
  watch.start();
  sched.advance(3600);
  EXPECT_TRUE(relauncher.hangRelaunches.empty());
}

TEST_F(HangWatchTest, BlockedFor20SecondsIsNoHang) {
  watch.start();
  // Starts the block between the ticks at 10 s and 15 s, so that it does not coincide with a tick.
  sched.advance(12.5);
  mainQueue.block();
  sched.advance(20);
  mainQueue.unblock();
  sched.advance(120);
  EXPECT_TRUE(relauncher.hangRelaunches.empty());
}

TEST_F(HangWatchTest, BlockedFor40SecondsRestartsWithin30To35Seconds) {
  watch.start();
  sched.advance(12.5);
  const double blockedAt = sched.now();
  mainQueue.block();
  sched.advance(40);
  ASSERT_EQ(relauncher.hangRelaunches.size(), 1u);
  mainQueue.unblock();
  sched.advance(60);
  EXPECT_EQ(relauncher.hangRelaunches.size(), 1u) << "asked once";
  const double after = relauncher.hangRelaunches[0] - blockedAt;
  // The block starts at 12.5 s, so the bounds allow 42.5 s to 47.5 s; the tick at 45 s lies inside
  // them, 32.5 s after the block began.
  EXPECT_GT(after, 30.0);
  EXPECT_LE(after, 35.0);
}

TEST_F(HangWatchTest, LateAnswersNeverMoveTheHeartbeatBack) {
  watch.start();
  sched.advance(2);
  mainQueue.block();
  // The block lasts 31 s, from 2 s to 33 s, but the last tick in it, at 30 s, comes only 28 s
  // after it began. The next tick is due at 35 s, when the main queue has answered again.
  sched.advance(31);  // the tick at 5 s was answered late: never, yet
  // The queued answers arrive now: they carry the time they ran, so the main thread counts as
  // alive again.
  mainQueue.unblock();
  sched.advance(1);
  sched.advance(60);
  EXPECT_TRUE(relauncher.hangRelaunches.empty());
}

TEST_F(HangWatchTest, UnderADebuggerItNeverStarts) {
  debugger.traced = true;
  watch.start();
  EXPECT_FALSE(watch.running());
  mainQueue.block();
  sched.advance(600);
  EXPECT_TRUE(relauncher.hangRelaunches.empty());
  // No timer may be left in the scheduler either.
  EXPECT_EQ(sched.pending(), 0u);
}

TEST_F(HangWatchTest, StartingTwiceKeepsOneTimer) {
  watch.start();
  watch.start();
  sched.advance(5);
  // A second timer would make this 2 at the first tick.
  EXPECT_EQ(mainQueue.posted, 1) << "one tick asks the main queue once";
  sched.advance(5);
  EXPECT_EQ(mainQueue.posted, 2);
}

TEST_F(HangWatchTest, ReopenAsksForARelaunchAfterExit) {
  watch.reopen();
  EXPECT_EQ(relauncher.exitRelaunches, 1);
  EXPECT_TRUE(relauncher.hangRelaunches.empty());
}

}  // namespace
}  // namespace tavlio
