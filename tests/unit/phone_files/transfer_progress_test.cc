/*
 * Drives TransferProgress on a simulated scheduler, so time passes only when a test calls advance.
 * The tests interleave advance and update, and the fixture's callback collects the printed lines
 * for comparison. Together they pin down when a line is due, when a repeat is held back and what
 * finish adds.
 */
#include "phone/transfer_progress.h"

#include <gtest/gtest.h>

#include "base/sim_scheduler.h"

namespace tavlio {
namespace {

class TransferProgressTest : public ::testing::Test {
 protected:
  TransferProgressTest()
      : queue(sched.makeQueue("phone")),
        progress(*queue, "movie.bin", [this](const std::string& l) { lines.push_back(l); }) {}

  // Declaration order matters: progress is built last because its constructor needs the queue and
  // its callback appends to lines.
  SimScheduler sched;
  std::shared_ptr<SimQueue> queue;
  std::vector<std::string> lines;
  TransferProgress progress;
};

TEST_F(TransferProgressTest, AtMostOneLineEveryHalfSecond) {
  // A chunk every 0.1 s for 2 s: lines at 0.5, 1.0, 1.5 and 2.0 s only.
  for (int i = 1; i <= 20; ++i) {
    sched.advance(0.1);
    progress.update(i * 5, 100);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"movie.bin: 25%", "movie.bin: 50%", "movie.bin: 75%",
                                             "movie.bin: 100%"}));
  progress.finish();
  EXPECT_EQ(lines.size(), 4u);  // 100% was already shown
}

TEST_F(TransferProgressTest, AShortTransferPrintsNothing) {
  sched.advance(0.2);
  progress.update(50, 100);
  sched.advance(0.2);
  progress.update(100, 100);
  progress.finish();
  EXPECT_TRUE(lines.empty());
}

TEST_F(TransferProgressTest, AStalledTransferDoesNotRepeatItself) {
  sched.advance(0.6);
  progress.update(10, 100);
  sched.advance(5);
  progress.update(10, 100);
  sched.advance(0.6);
  progress.update(11, 100);
  // The last line shown was 11%, so finish adds the closing 100%; the update after it prints
  // nothing.
  progress.finish();
  EXPECT_EQ(lines,
            (std::vector<std::string>{"movie.bin: 10%", "movie.bin: 11%", "movie.bin: 100%"}));
  progress.update(100, 100);
  EXPECT_EQ(lines.size(), 3u);
}

TEST_F(TransferProgressTest, AnUnknownSizeShowsBytes) {
  sched.advance(1);
  // A total of 0 stands for an unknown size, which leaves no percentage to compute.
  progress.update(4096, 0);
  EXPECT_EQ(lines, std::vector<std::string>{"movie.bin: 4096 bytes"});
}

}  // namespace
}  // namespace tavlio
