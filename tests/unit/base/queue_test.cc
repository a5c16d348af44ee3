#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "base/asio_queue.h"
#include "base/sim_scheduler.h"

namespace tavlio {
namespace {

TEST(SimScheduler, RunsQueuedWorkInOrderAcrossQueues) {
  SimScheduler s;
  auto a = s.makeQueue("a");
  auto b = s.makeQueue("b");
  std::vector<std::string> log;
  a->async([&] {
    log.push_back("a1");
    b->async([&] { log.push_back("b2"); });
  });
  b->async([&] { log.push_back("b1"); });
  EXPECT_TRUE(log.empty());
  s.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"a1", "b1", "b2"}));
}

TEST(SimScheduler, DelayedWorkFollowsVirtualTimeAndCancels) {
  SimScheduler s;
  auto q = s.makeQueue("q");
  double start = s.now();
  std::vector<double> ranAt;
  q->after(75, [&] { ranAt.push_back(s.now() - start); });
  auto cancelled = q->after(10, [&] { ranAt.push_back(-1); });
  q->after(5, [&] { ranAt.push_back(s.now() - start); });
  cancelled->cancel();
  s.advance(74.9);
  EXPECT_EQ(ranAt, (std::vector<double>{5}));
  s.advance(0.2);
  EXPECT_EQ(ranAt, (std::vector<double>{5, 75}));
  EXPECT_NEAR(s.now() - start, 75.1, 1e-9);
}

TEST(SimScheduler, IsCurrentOnlyInsideTheQueue) {
  SimScheduler s;
  auto a = s.makeQueue("a");
  auto b = s.makeQueue("b");
  bool inA = false, bInA = true;
  a->async([&] {
    inA = a->isCurrent();
    bInA = b->isCurrent();
  });
  s.runUntilIdle();
  EXPECT_TRUE(inA);
  EXPECT_FALSE(bInA);
  EXPECT_FALSE(a->isCurrent());
}

TEST(SimScheduler, DroppedQueueRunsNothing) {
  SimScheduler s;
  bool ran = false;
  {
    auto q = s.makeQueue("q");
    q->after(1, [&] { ran = true; });
  }
  s.advance(2);
  EXPECT_FALSE(ran);
}

TEST(RepeatingTimer, TicksAtFirstDelayThenEveryIntervalUntilCancelled) {
  SimScheduler s;
  auto q = s.makeQueue("q");
  double start = s.now();
  std::vector<double> ticks;
  auto timer = std::make_unique<RepeatingTimer>(*q, 0.2, 1.0 / 30,
                                                [&] { ticks.push_back(s.now() - start); });
  s.advance(0.2 + 2.5 / 30);
  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_NEAR(ticks[0], 0.2, 1e-9);
  EXPECT_NEAR(ticks[2], 0.2 + 2.0 / 30, 1e-9);
  timer->cancel();
  s.advance(10);
  EXPECT_EQ(ticks.size(), 3u);
}

TEST(RepeatingTimer, DestroyingTheTimerFromItsTickStopsIt) {
  SimScheduler s;
  auto q = s.makeQueue("q");
  int count = 0;
  std::unique_ptr<RepeatingTimer> timer;
  timer = std::make_unique<RepeatingTimer>(*q, 1, 1, [&] {
    if (++count == 2)
      timer.reset();
  });
  s.advance(10);
  EXPECT_EQ(count, 2);
}

TEST(AsioQueue, AsyncAfterSyncAndCancel) {
  AsioQueue q("kestrow.test");
  std::atomic<int> order{0};
  std::atomic<bool> cancelledRan{false};
  auto h = q.after(0.05, [&] { cancelledRan = true; });
  h->cancel();
  std::promise<void> fired;
  q.after(0.01, [&] { fired.set_value(); });
  bool current = false;
  q.sync([&] {
    current = q.isCurrent();
    order = 1;
  });
  EXPECT_TRUE(current);
  EXPECT_FALSE(q.isCurrent());
  EXPECT_EQ(order.load(), 1);
  EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_FALSE(cancelledRan.load());
}

TEST(AsioQueue, CancelledWorkReleasesWhatItHoldsBeforeItsDeadline) {
  AsioQueue q("kestrow.test");
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> held = token;
  auto h = q.after(3600, [token] { (void)token; });
  token.reset();
  ASSERT_FALSE(held.expired());
  h->cancel();
  h->cancel();  // a second cancel changes nothing
  // The release is posted to the queue; a few round trips let it and the aborted wait run.
  for (int i = 0; i < 100 && !held.expired(); ++i)
    q.sync([] {});
  EXPECT_TRUE(held.expired()) << "a cancelled timer kept its closure until its deadline";
}

// Holds the queue's thread until stop() has ended the loop, so work posted behind it is pending
// when the queue stops.
void holdUntilStopped(AsioQueue& q, std::promise<void>& entered) {
  q.async([&q, &entered] {
    entered.set_value();
    while (!q.ioContext().stopped())
      std::this_thread::yield();
  });
}

TEST(AsioQueue, StopDropsPendingWorkWithoutRunningIt) {
  AsioQueue q("kestrow.test");
  std::promise<void> entered;
  holdUntilStopped(q, entered);
  entered.get_future().wait();
  std::atomic<int> ran{0};
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> held = token;
  q.async([token, &ran] { ++ran; });
  q.after(3600, [token, &ran] { ++ran; });
  q.after(0, [token, &ran] { ++ran; });
  token.reset();
  ASSERT_FALSE(held.expired());

  q.stop();
  EXPECT_TRUE(held.expired()) << "stop() kept closures that can never run";

  // Work handed to a stopped queue is dropped at once; sync() does not wait for it forever.
  auto late = std::make_shared<int>(0);
  std::weak_ptr<int> lateHeld = late;
  q.async([late, &ran] { ++ran; });
  q.after(1, [late, &ran] { ++ran; });
  late.reset();
  EXPECT_TRUE(lateHeld.expired());
  q.sync([&ran] { ++ran; });
  EXPECT_EQ(ran.load(), 0);
}

// As the host's main loop does: a handler stops its own queue. What is pending is released when
// the loop ends, after that handler, and never runs.
TEST(AsioQueue, StopFromItsOwnHandlerReleasesWhenTheLoopEnds) {
  AsioQueue q("kestrow.test");
  std::atomic<int> ran{0};
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> held = token;
  std::promise<void> handlerDone;
  bool heldDuringHandler = false;
  q.async([&, token] {
    q.stop();
    q.async([token, &ran] { ++ran; });  // after stop, while this handler still runs
    heldDuringHandler = !held.expired();
    handlerDone.set_value();
  });
  q.async([token, &ran] { ++ran; });
  token.reset();
  handlerDone.get_future().wait();
  for (int i = 0; i < 1000000 && !held.expired(); ++i)
    std::this_thread::yield();
  EXPECT_TRUE(heldDuringHandler);
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(ran.load(), 0);
  q.stop();  // joins the thread
}

// The cycle a stopped queue used to keep: pending work holding an object that holds the queue
// (a stream's shared state holding its queues, a connection holding its queue).
TEST(AsioQueue, PendingWorkHoldingTheQueueDoesNotKeepItAlive) {
  struct Owner {
    std::shared_ptr<AsioQueue> queue;
  };
  auto q = std::make_shared<AsioQueue>("kestrow.test");
  std::weak_ptr<AsioQueue> weakQueue = q;
  auto owner = std::make_shared<Owner>(Owner{q});
  std::promise<void> entered;
  holdUntilStopped(*q, entered);
  entered.get_future().wait();
  q->async([owner] { (void)owner; });
  q->after(3600, [owner] { (void)owner; });
  owner.reset();
  q->stop();
  q.reset();
  EXPECT_TRUE(weakQueue.expired()) << "the stopped queue was kept alive by its pending work";
}

}  // namespace
}  // namespace tavlio
