/*
 * Runs task chains on a simulated clock and logs what starts when. A task holds its place until it
 * calls the callback it was handed, whether at once or from a later timer, and only then does the
 * next one start.
 */
#include "screen/task_chain.h"

#include <gtest/gtest.h>

#include "base/sim_scheduler.h"

namespace tavlio {
namespace {

TEST(TaskChain, EachTaskWaitsForThePreviousOne) {
  SimScheduler sched;
  auto main = sched.makeQueue("main");
  TaskChain chain(main);
  std::vector<std::string> log;
  chain.enqueue([&](std::function<void()> done) {
    log.push_back("a starts");
    main->after(1.0, [&log, done] {
      log.push_back("a ends");
      done();
    });
  });
  chain.enqueue([&](std::function<void()> done) {
    log.push_back("b");
    done();
  });
  chain.enqueue([&](std::function<void()> done) {
    log.push_back("c");
    done();
    done();  // a second report starts nothing twice
  });
  chain.enqueue([&](std::function<void()> done) {
    log.push_back("d");
    done();
  });
  sched.runUntilIdle();
  // runUntilIdle() does not move the clock, so the 1.0 s timer is still pending and the other
  // three tasks wait behind it.
  EXPECT_EQ(log, (std::vector<std::string>{"a starts"}));
  EXPECT_TRUE(chain.busy());
  sched.advance(1.0);
  EXPECT_EQ(log, (std::vector<std::string>{"a starts", "a ends", "b", "c", "d"}));
  EXPECT_FALSE(chain.busy());
}

TEST(TaskChain, TaskThatNeverFinishesHoldsTheRest) {
  SimScheduler sched;
  auto main = sched.makeQueue("main");
  TaskChain chain(main);
  int ran = 0;
  // The callback is left unnamed and uncalled, so the second task's 10 is not added.
  chain.enqueue([&](std::function<void()>) { ran += 1; });
  chain.enqueue([&](std::function<void()> done) {
    ran += 10;
    done();
  });
  sched.advance(10);
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace tavlio
