// The headless host's stop on SIGTERM, on the simulated platform and virtual time: the session
// ends through its whole teardown before the host says it is done.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/headless_host.h"
#include "server/paired_device_store.h"
#include "server_fixture.h"

namespace tavlio {
namespace {

class HeadlessShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings(defaults).setLockPolicy(LockPolicy::always);
    HeadlessHost::Parts parts;
    parts.mainQueue = mainQueue;
    parts.netQueue = netQueue;
    parts.server.defaults = defaults;
    parts.server.keychain = std::make_shared<MemoryKeychain>();
    parts.server.wallClock = std::make_shared<FixedWallClock>(1.8e9);
    parts.server.network = network;
    parts.server.platform = platform;
    parts.server.dnsSd = std::make_shared<SimDnsSd>();
    parts.server.screen = screen;
    parts.log = log = std::tmpfile();
    host = HeadlessHost::create(std::move(parts));
    host->start(false);
    sched.runUntilIdle();
  }
  void TearDown() override {
    host.reset();
    sched.runUntilIdle();
    if (log)
      std::fclose(log);
  }

  // A stored phone, admitted: the session is live.
  std::unique_ptr<TestPhone> admit() {
    SigningKey key = SigningKey::generate();
    PairedDeviceStore(defaults).upsert(PairedDevice{"PHONE-A", "Stored", key.publicKey(), 50, 100});
    auto c = network->connect(phoneQueue);
    EXPECT_TRUE(c.has_value());
    links.push_back(c->link);
    auto phone =
        std::make_unique<TestPhone>(std::move(c->phoneEnd), phoneQueue, TestPhoneOptions{}, key);
    phone->start();
    sched.runUntilIdle();
    EXPECT_TRUE(phone->authorized());
    return phone;
  }

  SimScheduler sched;
  std::shared_ptr<SimQueue> netQueue = sched.makeQueue("kestrow.net");
  std::shared_ptr<SimQueue> mainQueue = sched.makeQueue("main");
  std::shared_ptr<SimQueue> phoneQueue = sched.makeQueue("phone");
  std::shared_ptr<MemoryDefaultsStore> defaults = std::make_shared<MemoryDefaultsStore>();
  std::shared_ptr<SimListenerFactory> network = std::make_shared<SimListenerFactory>();
  std::shared_ptr<SimHostPlatform> platform = std::make_shared<SimHostPlatform>();
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  std::vector<std::shared_ptr<SimLink>> links;
  std::FILE* log = nullptr;
  std::shared_ptr<HeadlessHost> host;
};

// The display restore takes its time (here 1.5 s): the host is done only after it, with the lock
// the policy asks for already made, and not a moment before.
TEST_F(HeadlessShutdownTest, DoneComesAfterTheTeardownAndItsLock) {
  auto phone = admit();
  screen->holdEndOfSession = true;
  std::vector<std::string> order;
  host->shutdown(
      [&] { order.push_back("done, " + std::to_string(platform->lockCount()) + " lock"); });
  sched.runUntilIdle();
  ASSERT_EQ(screen->endOfSessions, 1);
  sched.advance(1.5);
  EXPECT_TRUE(order.empty()) << "done before the teardown finished";
  EXPECT_EQ(platform->lockCount(), 0);
  netQueue->async([this] { screen->heldDone(); });
  sched.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"done, 1 lock"}));
  sched.advance(10);
  EXPECT_EQ(order.size(), 1u) << "done is called once";
}

// A teardown that never finishes holds the exit for a bounded time only.
TEST_F(HeadlessShutdownTest, HungTeardownHoldsTheExitForALimitedTime) {
  auto phone = admit();
  screen->holdEndOfSession = true;
  int done = 0;
  double started = sched.now();
  host->shutdown([&] { ++done; });
  while (done == 0 && sched.now() - started < 30)
    sched.advance(0.5);
  EXPECT_EQ(done, 1);
  EXPECT_LE(sched.now() - started, 6.0);
  EXPECT_GE(sched.now() - started, 4.5);
}

// Without a session the host stops at once, nothing locked.
TEST_F(HeadlessShutdownTest, NoSessionStopsWithoutWaitingOrLocking) {
  int done = 0;
  host->shutdown([&] { ++done; });
  sched.runUntilIdle();
  EXPECT_EQ(done, 1);
  EXPECT_EQ(platform->lockCount(), 0);
}

}  // namespace
}  // namespace tavlio
