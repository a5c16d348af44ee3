// Session-server faults against the real host over loopback: a device removed in the middle of
// its handshake, a host with no descriptor left, and oversized or deeply nested JSON sealed after
// keys. After each row the paired phone is admitted on a fresh connection and its pings are
// answered; the round trips are printed (on a loaded machine only a generous bound is asserted).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "protocol/json_codec.h"
#include "raw_phone.h"
#include "robust_host.h"

namespace tavlio::robust {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPings = 10;
// A liveness bound, not a speed goal: a host that serves its session answers far sooner.
constexpr double kPingBoundSeconds = 2;
// The host's peak memory may grow by the frames it holds, never by a parsed tree many times
// their size (a 60 MB array once took it past 1 GB).
constexpr long kPeakGrowthBoundKb = 512 * 1024;

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

std::string arrayOf(const std::string& item, size_t bytes) {
  std::string out = "[" + item;
  out.reserve(bytes + item.size() + 2);
  while (out.size() + item.size() + 2 <= bytes)
    out += "," + item;
  return out + "]";
}

std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

std::string manyKeys(size_t bytes) {
  std::string out = "{";
  for (size_t i = 0; out.size() + 16 < bytes; ++i)
    out += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  return out + "}";
}

// The host's peak resident memory in KiB (VmHWM), -1 when unreadable.
long peakKb(const HostProcess& host) {
  std::ifstream status("/proc/" + std::to_string(host.pid()) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stol(line.substr(6));
  }
  return -1;
}

struct Pings {
  int answered = 0;
  double slowest = 0;  // seconds
};

// Pings one at a time on an admitted connection, timing each answer.
Pings ping(RawPhone& phone, int count = kPings) {
  Pings out;
  for (int i = 0; i < count; ++i) {
    auto sent = Clock::now();
    if (!phone.sendSealed(MessageType::ping))
      break;
    Reply r = phone.readUntil(MessageType::pong, 30);
    if (r.kind != Reply::frame)
      break;
    ++out.answered;
    out.slowest = std::max(out.slowest, std::chrono::duration<double>(Clock::now() - sent).count());
  }
  return out;
}

class ServerFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    host_ = HostProcess::start(dir_.path(), &error);
    ASSERT_TRUE(host_) << error;
    ASSERT_TRUE(pair(paired_));
  }

  // Pairs a phone through the host's prompt; its connection is closed afterwards.
  bool pair(const Identity& identity) {
    RawPhone phone(identity);
    size_t mark = host_->mark();
    if (!phone.connect(host_->port()) || !phone.sendHello() || !phone.readHostHello() ||
        !phone.sendProof() || !phone.installKeys())
      return false;
    if (!host_->waitFor("asks to pair", 10, mark) || host_->control({"approve"}) != 0)
      return false;
    return phone.read().type == uint8_t(MessageType::authorized);
  }

  // The suite's paired phone on a fresh connection: admitted, and its pings answered.
  void expectPairedPhoneServed(const std::string& row) {
    RawPhone phone(paired_);
    ASSERT_TRUE(phone.connect(host_->port())) << row;
    ASSERT_TRUE(phone.handshake()) << row << ": the paired phone was not admitted\n"
                                   << host_->tail();
    expectPingsAnswered(phone, row);
  }

  void expectPingsAnswered(RawPhone& phone, const std::string& row) {
    Pings p = ping(phone);
    std::printf("%s: %d of %d pings answered, slowest %.1f ms\n", row.c_str(), p.answered, kPings,
                p.slowest * 1000);
    EXPECT_EQ(p.answered, kPings) << row;
    EXPECT_LT(p.slowest, kPingBoundSeconds) << row;
  }

  ScratchDir dir_;
  std::unique_ptr<HostProcess> host_;
  Identity paired_ = Identity::make("Paired Phone");
};

TEST_F(ServerFaults, DeviceRemovedMidHandshakeGetsNoSession) {
  Identity removed = Identity::make("Removed Phone");
  ASSERT_TRUE(pair(removed));
  RawPhone phone(removed);
  ASSERT_TRUE(phone.connect(host_->port()) && phone.sendHello());
  auto hostHello = phone.readHostHello();
  ASSERT_TRUE(hostHello.has_value());
  ASSERT_TRUE(hostHello->clientIsPaired);
  ASSERT_EQ(host_->control({"remove", removed.deviceID}), 0);
  // Its handshake ends with the removal; a proof sent anyway (it may cross the refusal) does not
  // get it in.
  phone.sendProof();
  phone.installKeys();
  Reply r = phone.read();
  EXPECT_EQ(refusalIn(r), HandshakeFailureReason::denied)
      << "reply kind " << int(r.kind) << ", type " << int(r.type);
  EXPECT_TRUE(phone.waitClosed());
  std::string devices;
  host_->control({"devices"}, &devices);
  EXPECT_EQ(devices.find(removed.deviceID), std::string::npos) << devices;
  expectPairedPhoneServed("device removed mid-handshake");
}

TEST_F(ServerFaults, WithNoDescriptorLeftNewConnectionsAreTurnedAwayAndTheSessionGoesOn) {
  RawPhone live(paired_);
  ASSERT_TRUE(live.connect(host_->port()) && live.handshake());
  // Leave the host a few descriptors, then take them with connections that never say hello
  // (fewer than the host keeps unadmitted, so it closes none of them to make room).
  constexpr int kHeadroom = 4;
  constexpr int kStalled = 12;
  int open = host_->fdCount();
  ASSERT_GT(open, 0);
  rlimit saved{};
  ASSERT_EQ(prlimit(host_->pid(), RLIMIT_NOFILE, nullptr, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = rlim_t(open + kHeadroom);
  ASSERT_EQ(prlimit(host_->pid(), RLIMIT_NOFILE, &low, nullptr), 0);

  std::vector<std::unique_ptr<RawPhone>> stalled;
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(std::make_unique<RawPhone>(Identity::make("Stalled")));
    ASSERT_TRUE(stalled.back()->connect(host_->port()));
  }
  // Those the host cannot take are closed at once, not left waiting in the backlog. The live
  // phone keeps pinging meanwhile, or the host would drop it for silence.
  int turnedAway = 0;
  Pings during;
  for (auto it = stalled.rbegin(); it != stalled.rend(); ++it) {
    turnedAway += (*it)->waitClosed(turnedAway ? 0.2 : 5);
    Pings p = ping(live, 1);
    during.answered += p.answered;
    during.slowest = std::max(during.slowest, p.slowest);
  }
  std::printf(
      "session while connections are turned away: %d of %d pings answered, slowest %.1f "
      "ms\n",
      during.answered, kStalled, during.slowest * 1000);
  EXPECT_EQ(during.answered, kStalled);
  std::printf("descriptor limit %d: %d of %d connections turned away\n", open + kHeadroom,
              turnedAway, kStalled);
  EXPECT_GE(turnedAway, 1);
  // The live session is served throughout.
  expectPingsAnswered(live, "session while no descriptor is left");

  stalled.clear();
  ASSERT_EQ(prlimit(host_->pid(), RLIMIT_NOFILE, &saved, nullptr), 0);
  live.close();
  expectPairedPhoneServed("descriptors exhausted");
}

TEST_F(ServerFaults, OversizedAndDeepJsonAfterKeysIsDroppedWithoutAmplification) {
  struct Row {
    const char* name;
    MessageType type;
    std::function<std::string()> payload;
  };
  constexpr size_t kMiB = 1 << 20;
  const Row rows[] = {
      {"sessionConfig as a 60 MB array", MessageType::sessionConfig,
       [] { return arrayOf("0", 60'000'000); }},
      {"fileOffer as a 60 MB array of objects", MessageType::fileOffer,
       [] { return arrayOf("{}", 60'000'000); }},
      {"clipboard as a 40 MB array", MessageType::clipboard,
       [] { return arrayOf("0", 40'000'000); }},
      {"clipboard as an 11 MB array (within its size)", MessageType::clipboard,
       [] { return arrayOf("[]", 11'000'000); }},
      {"input as a 1 MiB array (within its size)", MessageType::input,
       [] { return arrayOf("0", kMiB - 16); }},
      {"listFolder nested 500,000 deep", MessageType::listFolder, [] { return nested(500'000); }},
      {"performAppAction with 1 MiB of keys", MessageType::performAppAction,
       [] { return manyKeys(kMiB - 16); }},
      {"requestFile as a 2 MiB string", MessageType::requestFile,
       [] { return "\"" + std::string(2 * kMiB, 'p') + "\""; }},
  };
  RawPhone phone(paired_);
  ASSERT_TRUE(phone.connect(host_->port()) && phone.handshake());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    long before = peakKb(*host_);
    ASSERT_TRUE(phone.sendSealed(row.type, text(row.payload())));
    // The first answer comes once the host has read the frame; the host is then timed as usual
    // on the same connection, still the session.
    auto sent = Clock::now();
    ASSERT_EQ(ping(phone, 1).answered, 1) << host_->tail();
    std::printf("%s: read and dropped in %.1f ms\n", row.name,
                std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    expectPingsAnswered(phone, row.name);
    long after = peakKb(*host_);
    std::printf("%s: peak memory %ld -> %ld KiB\n", row.name, before, after);
    ASSERT_TRUE(host_->running()) << host_->tail();
    if (before > 0 && after > 0) {
      EXPECT_LT(after - before, kPeakGrowthBoundKb);
    }
  }
  phone.close();
  expectPairedPhoneServed("oversized JSON");
}

}  // namespace
}  // namespace tavlio::robust
