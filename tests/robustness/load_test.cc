// Load and soak against the real host. The flood: 1,000 unauthenticated connections opened and
// left stalled (half a header, a hello header with no payload, or nothing at all), reopened as
// the host drops them, while the paired phone connects, streams (sessionConfig and pings) and
// disconnects every two seconds. The paired phone must be admitted every time, the host's
// memory must stay bounded and its descriptors must come back to their baseline afterwards.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "client_phone.h"
#include "raw_phone.h"
#include "robust_host.h"
#include "sanitizer_build.h"

namespace tavlio::robust {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStalledPeers = 1000;
constexpr double kFloodSeconds = 10;
constexpr int kRounds = 2;
constexpr long kRoundGrowthKb = 8 * 1024;  // what a second flood may add
constexpr double kSessionSeconds = 1.2;
constexpr long kRssSlackKb = 64 * 1024;  // the flood may cost this much resident memory at most
// Sanitizer runtimes keep freed memory (quarantine, shadow): resident figures say nothing then.
constexpr bool kMemoryFiguresMeanSomething = !TAVLIO_MEMORY_SANITIZED;
constexpr int kFdSlack = 2;

// The driver needs a descriptor per stalled peer and then some.
bool raiseDescriptorLimit(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return false;
  if (limit.rlim_cur >= wanted)
    return true;
  limit.rlim_cur = std::min(limit.rlim_max, wanted);
  return setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= wanted;
}

// "Max open files" of a process (the soft limit), or -1.
long softDescriptorLimit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) == 0)
      return std::atol(line.substr(26).c_str());
  }
  return -1;
}

// Waits until the host's descriptors are back at (or below) `baseline + slack`.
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

// The stalled peers: opened once, reopened whenever the host drops one, until stopped.
class Flood {
 public:
  explicit Flood(uint16_t port) : port_(port) {}
  ~Flood() { stop(); }

  void start() {
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    for (auto& p : peers_)
      p.reset();
  }
  int opened() const { return opened_; }
  int failedToOpen() const { return failed_; }
  int droppedByHost() const { return dropped_; }
  int peakHeld() const { return peakHeld_; }

 private:
  std::unique_ptr<RawPhone> openOne(int i) {
    auto p = std::make_unique<RawPhone>(Identity::make("Stalled"));
    if (!p->connect(port_)) {
      ++failed_;
      return nullptr;
    }
    ++opened_;
    switch (i % 3) {
      case 0:
        p->sendRaw(Bytes{1, 0, 0});  // half a header
        break;
      case 1:
        p->sendRaw(Bytes{1, 0, 0, 0x10, 0});  // a hello that never comes
        break;
      default:
        break;  // silent
    }
    return p;
  }

  void run() {
    peers_.resize(kStalledPeers);
    for (int i = 0; i < kStalledPeers && !stop_; ++i)
      peers_[i] = openOne(i);
    while (!stop_) {
      int held = 0;
      for (int i = 0; i < kStalledPeers && !stop_; ++i) {
        auto& p = peers_[i];
        if (p) {
          pollfd fd{p->fd(), POLLIN | POLLRDHUP, 0};
          if (poll(&fd, 1, 0) > 0 && (fd.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            ++dropped_;
            p.reset();
          }
        }
        if (!p)
          p = openOne(i);
        held += p != nullptr;
      }
      peakHeld_ = std::max(peakHeld_.load(), held);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  uint16_t port_;
  std::vector<std::unique_ptr<RawPhone>> peers_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> opened_{0}, failed_{0}, dropped_{0}, peakHeld_{0};
};

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!raiseDescriptorLimit(kStalledPeers + 200))
      GTEST_SKIP() << "cannot raise this process's descriptor limit to " << kStalledPeers + 200;
    std::string error;
    host_ = HostProcess::start(dir_.path(), &error);
    ASSERT_TRUE(host_) << error;
    SessionReport paired = phone_.admit(*host_, /*approve=*/true);
    ASSERT_TRUE(paired.authorized) << paired.failure;
  }

  ScratchDir dir_;
  std::unique_ptr<HostProcess> host_;
  ClientPhone phone_{Identity::make("Paired Phone")};
};

TEST_F(Load, StalledPeersDoNotKeepThePairedPhoneOut) {
  // A machine's usual soft limit: the host must cope with the flood within it.
  rlimit usual{1024, 1024};
  rlimit old{};
  if (prlimit(host_->pid(), RLIMIT_NOFILE, nullptr, &old) == 0 && old.rlim_max > 1024)
    usual.rlim_max = old.rlim_max;
  prlimit(host_->pid(), RLIMIT_NOFILE, &usual, nullptr);
  std::printf("host descriptor limit: %ld\n", softDescriptorLimit(host_->pid()));

  // One whole session first: what the host opens for its first stream (the display, the
  // encoder) stays open, and belongs to the baseline.
  SessionReport warmUp = phone_.session(*host_, kSessionSeconds);
  ASSERT_TRUE(warmUp.authorized) << warmUp.failure;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int baseFds = host_->fdCount();
  const long baseRss = host_->rssKb();
  int peakFds = baseFds;
  long peakRss = baseRss;
  long rssAfterRound[kRounds] = {};
  int afterFds = 0;
  int tried = 0, admitted = 0, pongs = 0, pings = 0, messages = 0;
  std::vector<std::string> failures;

  // Two rounds: the second shows whether the first one's memory was kept or is reused.
  for (int round = 0; round < kRounds; ++round) {
    Flood flood(host_->port());
    flood.start();
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(kFloodSeconds));
    while (Clock::now() < end) {
      ++tried;
      SessionReport s = phone_.session(*host_, kSessionSeconds);
      if (s.authorized && !s.closedByHost)
        ++admitted;
      else
        failures.push_back(s.failure.empty() ? "closed by the host" : s.failure);
      pings += s.pings;
      pongs += s.pongs;
      messages += s.messages;
      peakFds = std::max(peakFds, host_->fdCount());
      peakRss = std::max(peakRss, host_->rssKb());
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const int held = flood.peakHeld();
    flood.stop();
    afterFds = settledDescriptors(*host_, baseFds, 15);
    rssAfterRound[round] = host_->rssKb();
    std::printf(
        "round %d: stalled connections opened: %d (failed to open: %d, dropped by the "
        "host: %d, most held open at once: %d)\n",
        round + 1, flood.opened(), flood.failedToOpen(), flood.droppedByHost(), held);
    EXPECT_GE(flood.opened(), kStalledPeers);
  }
  std::printf("paired phone sessions: %d admitted of %d; pings %d, pongs %d, messages %d\n",
              admitted, tried, pings, pongs, messages);
  std::printf("host descriptors: baseline %d, peak %d, after %d\n", baseFds, peakFds, afterFds);
  std::printf("host VmRSS KiB: baseline %ld, peak %ld, after round 1 %ld, after round 2 %ld\n",
              baseRss, peakRss, rssAfterRound[0], rssAfterRound[1]);
  for (const std::string& f : failures)
    std::printf("  session failed: %s\n", f.c_str());
  if (afterFds > baseFds + kFdSlack)
    std::printf("host descriptors left:\n%s", host_->describeDescriptors().c_str());

  EXPECT_TRUE(host_->running());
  EXPECT_EQ(admitted, tried);
  EXPECT_GT(pongs, 0);
  EXPECT_LE(afterFds, baseFds + kFdSlack);
  if (kMemoryFiguresMeanSomething) {
    EXPECT_LE(peakRss, baseRss + kRssSlackKb);
    EXPECT_LE(rssAfterRound[1], rssAfterRound[0] + kRoundGrowthKb)
        << "memory kept growing with the second flood";
  } else {
    std::printf("(a sanitizer build: memory figures printed, not checked)\n");
  }
  // Still serving afterwards.
  SessionReport after = phone_.admit(*host_);
  EXPECT_TRUE(after.authorized) << after.failure;
}

}  // namespace
}  // namespace tavlio::robust
