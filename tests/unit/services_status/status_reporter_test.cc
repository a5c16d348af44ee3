/*
 * Checks that a status reporter passes a snapshot on when it differs from the last one, or when
 * the refresh is forced. The tests change simulated probe values or the lid mode flag, call
 * refreshStatus(), and look at what the callback collected in sent.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/sim/power/sim_power_status.h"
#include "services/status/status_reporter.h"

namespace tavlio {
namespace {

struct StatusReporterTest : ::testing::Test {
  void SetUp() override {
    reporter.onStatusChange = [this](const MacStatus& s) { sent.push_back(s); };
  }
  SimPowerStatus probes;
  bool lidMode = false;
  // The lid mode is read through a callback, so a test can change the flag after the reporter is
  // built.
  StatusReporter reporter{probes, [this] { return lidMode; }};
  std::vector<MacStatus> sent;
};

TEST_F(StatusReporterTest, DesktopSnapshot) {
  MacStatus s = reporter.snapshot();
  EXPECT_FALSE(s.battery);
  EXPECT_TRUE(s.onPower);
  EXPECT_EQ(s.sleepsAt, 5);
  EXPECT_EQ(s.warnsAt, 10);
  EXPECT_FALSE(s.wakeAddress);
  EXPECT_FALSE(s.lanAddress);
}

TEST_F(StatusReporterTest, UnchangedRefreshesSendOnceAndAForcedOneAlways) {
  probes.battery = 42;
  probes.onPower = false;
  reporter.refreshStatus(false);
  reporter.refreshStatus(false);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].battery, 42);
  EXPECT_FALSE(sent[0].onPower);
  reporter.refreshStatus(true);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(StatusReporterTest, EveryFieldCountsAsAChange) {
  // Sends the first status before counting starts, so that the first row's message is due to its
  // own change.
  reporter.refreshStatus(false);
  // Rows build on each other and must keep this order: "battery gone" needs the 80 set before it,
  // and the last row replaces one address with another instead of filling an empty field.
  std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"battery", [&] { probes.battery = 80; }},
      {"battery gone", [&] { probes.battery.reset(); }},
      {"power", [&] { probes.onPower = false; }},
      {"lid", [&] { probes.lidClosed = true; }},
      {"lid mode", [&] { lidMode = true; }},
      {"warmth", [&] { probes.tooWarm = true; }},
      {"wake address", [&] { probes.wake = "3c:22:fb:0a:1b:2c"; }},
      {"lan address", [&] { probes.lan = "192.168.1.20"; }},
      {"lan address moved", [&] { probes.lan = "192.168.1.21"; }},
  };
  for (auto& [name, change] : changes) {
    const size_t before = sent.size();
    change();
    reporter.refreshStatus(false);
    EXPECT_EQ(sent.size(), before + 1) << name;
    // The second refresh shows that the new value was remembered, not just sent.
    reporter.refreshStatus(false);
    EXPECT_EQ(sent.size(), before + 1) << name << " sent twice";
  }
  EXPECT_EQ(*reporter.lastStatus(), sent.back());
}

TEST_F(StatusReporterTest, SnapshotsWithoutACallbackStillCountAsPassedOn) {
  reporter.onStatusChange = nullptr;
  probes.lidClosed = true;
  reporter.refreshStatus(false);
  ASSERT_TRUE(reporter.lastStatus());
  reporter.onStatusChange = [this](const MacStatus& s) { sent.push_back(s); };
  // The closed lid was recorded while no callback was set, so this refresh finds no difference.
  reporter.refreshStatus(false);
  EXPECT_TRUE(sent.empty()) << "nothing changed since the last snapshot";
  reporter.refreshStatus(true);
  ASSERT_EQ(sent.size(), 1u) << "a session start still gets the full status";
  EXPECT_TRUE(sent[0].lidClosed);
}

}  // namespace
}  // namespace tavlio
