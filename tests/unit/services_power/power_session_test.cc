/*
 * Checks how PowerSession turns the server's session hooks into status messages, a hold on the
 * computer's power and the return of its sound. Hooks are posted on the server queue and their
 * work continues on the main queue, so the tests let both run dry before they look. A real
 * LidKeeper sits between the simulated probes and the session, and a changed battery or lid
 * reaches the output through its tick.
 */
#include <gtest/gtest.h>

#include "base/sim_scheduler.h"
#include "platform/sim/memory_defaults_store.h"
#include "platform/sim/power/sim_lid_helper.h"
#include "platform/sim/power/sim_power_control.h"
#include "platform/sim/power/sim_power_status.h"
#include "protocol/json_codec.h"
#include "services/power/power_session.h"

namespace tavlio {
namespace {

// Keeps status messages apart from other types, so a test can also show that nothing else was
// sent. A payload that fails to decode is stored as an empty optional and still counts as a
// message.
class RecordingOutput : public SessionOutput {
 public:
  void send(MessageType type, Bytes payload) override {
    if (type == MessageType::macStatus)
      statuses.push_back(decodeRecord<MacStatus>(payload));
    else
      others.push_back(type);
  }
  bool shouldSkipScreenFrame() const override { return false; }
  bool shouldSkipCameraFrame() const override { return false; }
  std::vector<std::optional<MacStatus>> statuses;
  std::vector<MessageType> others;
};

struct PowerSessionTest : ::testing::Test {
  PowerSessionTest() {
    probes->battery = 42;
    probes->onPower = false;
    probes->lan = "192.168.1.20";
    service->state = HelperRegistration::ready;
    defaults->setBool(LidKeeper::kLidModeKey, true);
    lid = LidKeeper::create({main, main, probes, helper, service, defaults});
    session = PowerSession::create({main, lid, power, speaker});
    // Attached before any hook runs, so the first status of a session has somewhere to go.
    session->attach(output);
    sched.runUntilIdle();
  }
  // A hook as the server calls it, on its own queue, then the main queue's work.
  template <typename Fn>
  void fromServer(Fn fn) {
    // The function is copied into the task because it runs later, and the scheduler is drained
    // before this returns, so the caller sees the finished effect.
    server->async([this, fn] { fn(*session); });
    sched.runUntilIdle();
  }

  SimScheduler sched;
  std::shared_ptr<SimQueue> main = sched.makeQueue("main");
  std::shared_ptr<SimQueue> server = sched.makeQueue("kestrow.net");
  std::shared_ptr<SimPowerStatus> probes = std::make_shared<SimPowerStatus>();
  std::shared_ptr<SimLidHelper> helper = std::make_shared<SimLidHelper>();
  std::shared_ptr<SimHelperService> service = std::make_shared<SimHelperService>();
  std::shared_ptr<MemoryDefaultsStore> defaults = std::make_shared<MemoryDefaultsStore>();
  std::shared_ptr<SimPowerControl> power = std::make_shared<SimPowerControl>();
  std::shared_ptr<SimSpeakerMute> speaker = std::make_shared<SimSpeakerMute>();
  std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
  std::shared_ptr<LidKeeper> lid;
  std::shared_ptr<PowerSession> session;
};

TEST_F(PowerSessionTest, EachAdmissionSendsTheFullStatusThenOnlyChanges) {
  EXPECT_TRUE(output->statuses.empty());  // nothing before a session
  fromServer([](PowerSession& s) { s.sessionStarted(false); });
  ASSERT_EQ(output->statuses.size(), 1u);
  ASSERT_TRUE(output->statuses[0]);
  EXPECT_EQ(output->statuses[0]->battery, 42);
  EXPECT_FALSE(output->statuses[0]->onPower);
  EXPECT_EQ(output->statuses[0]->lanAddress, "192.168.1.20");
  // Five ticks without a change send nothing, which leaves the count at 1 until the lid closes.
  sched.advance(5 * LidKeeper::kTick);
  EXPECT_EQ(output->statuses.size(), 1u);
  probes->lidClosed = true;
  sched.advance(LidKeeper::kTick);
  ASSERT_EQ(output->statuses.size(), 2u);
  EXPECT_TRUE(output->statuses[1]->lidClosed);
  fromServer([](PowerSession& s) { s.connectionClosed(); });
  fromServer([](PowerSession& s) { s.sessionStarted(true); });  // resumed: full status again
  // The count goes from 2 to 3 over both hooks: the lost connection sends nothing, and the resumed
  // session sends one status although no value changed.
  EXPECT_EQ(output->statuses.size(), 3u);
  EXPECT_TRUE(output->others.empty());
}

TEST_F(PowerSessionTest, TheSessionHoldsTheComputerAwakeAndGivesItsSoundBack) {
  fromServer([](PowerSession& s) { s.sessionStarted(false); });
  EXPECT_EQ(power->held, std::vector<std::string>{SessionPower::kActivityReason});
  EXPECT_EQ(power->activityDeclared, 1);
  EXPECT_TRUE(lid->sessionActive());
  // Posted on the main queue, unlike the hooks, which come from the server's queue.
  main->async([this] { session->setMacSilenced(true); });  // streaming with sound on the phone
  sched.runUntilIdle();
  EXPECT_TRUE(speaker->muted);
  // A lost connection ends the session for the lid keeper at once, but the power hold and the
  // muting last until sessionEnded().
  fromServer([](PowerSession& s) { s.connectionClosed(); });
  EXPECT_FALSE(lid->sessionActive());
  EXPECT_TRUE(speaker->muted);  // a lost connection keeps the session's state for a resume
  EXPECT_EQ(power->held.size(), 1u);
  fromServer([](PowerSession& s) { s.sessionEnded(); });
  EXPECT_FALSE(speaker->muted);
  EXPECT_TRUE(power->held.empty());
  // On battery the lid keeper keeps the computer reachable after the session.
  EXPECT_TRUE(helper->sleepDisabled);
}

TEST_F(PowerSessionTest, WithoutPowerControlOrLidKeeperTheSoundRuleStillHolds) {
  // The empty pointers leave out the lid keeper and the power control, and the hooks must cope
  // without them.
  auto bare = PowerSession::create({main, nullptr, nullptr, speaker});
  bare->attach(output);
  // The task holds its own copy of the pointer, so the session lives until the task has run.
  server->async([bare] { bare->sessionStarted(false); });
  sched.runUntilIdle();
  bare->setMacSilenced(true);
  EXPECT_TRUE(speaker->muted);
  server->async([bare] { bare->sessionEnded(); });
  sched.runUntilIdle();
  EXPECT_FALSE(speaker->muted);
  // Statuses come from the lid keeper, so none are sent here. The fixture's own session shares
  // this output but is never started, so it adds nothing.
  EXPECT_TRUE(output->statuses.empty());
}

}  // namespace
}  // namespace tavlio
