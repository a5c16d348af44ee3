// The soak: repeated pair / session / drop / resume / goodbye / remove cycles against one real
// host; the host's descriptors and memory after a warm-up are compared with those at the end.
// TAVLIO_SOAK_CYCLES sets the number of cycles (40 by default).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "client_phone.h"
#include "robust_host.h"
#include "sanitizer_build.h"

namespace tavlio::robust {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFdSlack = 2;

double envNumber(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atof(v) : fallback;
}

int settledDescriptors(HostProcess& host, int baseline, double seconds) {
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(seconds));
  int fds = host.fdCount();
  while (fds > baseline + kFdSlack && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fds = host.fdCount();
  }
  return fds;
}

class Soak : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    host_ = HostProcess::start(dir_.path(), &error);
    ASSERT_TRUE(host_) << error;
  }

  ScratchDir dir_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(Soak, SoakOfPairSessionDropResumeCyclesDoesNotGrow) {
  const int cycles = int(envNumber("TAVLIO_SOAK_CYCLES", 40));
  const int warmUp = std::min(5, cycles / 2);
  int baseFds = 0, done = 0;
  // The host's memory swings by several MiB with the encoder's buffers, depending on whether a
  // stream is being set up or torn down at the moment of the reading. A leak shows as a rise of
  // the low point: compare the lowest reading of the first cycles after the warm-up with the
  // lowest of the last ones.
  std::vector<long> rssAfterCycle;
  for (int i = 0; i < cycles; ++i) {
    Identity id = Identity::make("Soak Phone " + std::to_string(i));
    ClientPhone phone(id);
    SessionReport paired = phone.admit(*host_, /*approve=*/true);
    ASSERT_TRUE(paired.authorized && paired.askedToPair) << "cycle " << i << ": " << paired.failure;
    SessionReport dropped = phone.session(*host_, 0.3, false, /*drop=*/true);
    ASSERT_TRUE(dropped.authorized) << "cycle " << i << ": " << dropped.failure;
    SessionReport resumed = phone.session(*host_, 0.2);
    ASSERT_TRUE(resumed.authorized && resumed.resumed)
        << "cycle " << i << ": not resumed: " << resumed.failure;
    ASSERT_EQ(host_->control({"remove", id.deviceID}), 0);
    ++done;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (i + 1 == warmUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      baseFds = host_->fdCount();
    }
    if (i + 1 > warmUp)
      rssAfterCycle.push_back(host_->rssKb());
  }
  const int endFds = settledDescriptors(*host_, baseFds, 10);
  const size_t window = std::min<size_t>(8, rssAfterCycle.size() / 2);
  ASSERT_GT(window, 0u) << "too few cycles to compare";
  const long baseRss = *std::min_element(rssAfterCycle.begin(), rssAfterCycle.begin() + window);
  const long endRss = *std::min_element(rssAfterCycle.end() - window, rssAfterCycle.end());
  std::printf(
      "soak cycles: %d; host descriptors after %d warm-up cycles %d, at the end %d; "
      "lowest VmRSS KiB %ld early, %ld late\n",
      done, warmUp, baseFds, endFds, baseRss, endRss);
  EXPECT_LE(endFds, baseFds + kFdSlack);
#if !TAVLIO_MEMORY_SANITIZED
  EXPECT_LE(endRss, baseRss + 8 * 1024);  // sanitizer runtimes keep freed memory: not checked
#endif
}

}  // namespace
}  // namespace tavlio::robust
