/*
 * Drives a stay-available policy on simulated time, with a power source the tests can flip and a
 * power control that records holds. Each test applies a mode, then changes the source or advances
 * the clock, and compares policy.holding() with the recorded holds. Between two apply() calls a
 * new power source is noticed by the policy's poll, so the clock has to move before the result is
 * checked. The last test needs no policy: it maps stored names to modes.
 */
#include <gtest/gtest.h>

#include "base/sim_scheduler.h"
#include "platform/sim/power/sim_power_control.h"
#include "platform/sim/power/sim_power_status.h"
#include "services/power/stay_available.h"

namespace tavlio {
namespace {

struct StayAvailableTest : ::testing::Test {
  SimScheduler sched;
  std::shared_ptr<SimQueue> main = sched.makeQueue("main");
  SimPowerStatus probes;
  SimPowerControl power;
  // Declared last: the queue, probes and power control it is given exist before it and are
  // destroyed after it.
  StayAvailablePolicy policy{*main, probes, power};
};

TEST_F(StayAvailableTest, HoldsAsTheModeAndPowerSourceSay) {
  struct Case {
    StayAvailableMode mode;
    bool onPower;
    bool hold;
  } cases[] = {
      {StayAvailableMode::onPower, true, true}, {StayAvailableMode::onPower, false, false},
      {StayAvailableMode::always, true, true},  {StayAvailableMode::always, false, true},
      {StayAvailableMode::never, true, false},  {StayAvailableMode::never, false, false},
  };
  // One policy goes through all rows, so each row also checks the step from the row before: from
  // always on battery to never on power, the held list must shrink from one to none.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.mode) << " onPower " << c.onPower);
    probes.onPower = c.onPower;
    policy.apply(c.mode);
    EXPECT_EQ(policy.holding(), c.hold);
    EXPECT_EQ(power.held.size(), c.hold ? 1u : 0u);
  }
}

TEST_F(StayAvailableTest, FollowsThePowerSourceWithOneHoldAtATime) {
  probes.onPower = false;
  policy.apply(StayAvailableMode::onPower);
  EXPECT_TRUE(power.held.empty());
  probes.onPower = true;  // plugged in: noticed by the watch
  sched.advance(StayAvailablePolicy::kPowerSourcePoll + 0.1);
  ASSERT_EQ(power.held, std::vector<std::string>{StayAvailablePolicy::kHoldReason});
  sched.advance(60);
  EXPECT_EQ(power.holdsTaken, 1);
  policy.apply(StayAvailableMode::onPower);  // the same setting again: still the one hold
  EXPECT_EQ(power.holdsTaken, 1);
  probes.onPower = false;  // unplugged
  sched.advance(StayAvailablePolicy::kPowerSourcePoll + 0.1);
  EXPECT_TRUE(power.held.empty());
  policy.apply(StayAvailableMode::always);  // on battery
  EXPECT_EQ(power.held.size(), 1u);
  policy.apply(StayAvailableMode::never);
  EXPECT_TRUE(power.held.empty());
  probes.onPower = true;  // never: a change of power source takes nothing
  sched.advance(60);
  EXPECT_TRUE(power.held.empty());
}

TEST_F(StayAvailableTest, AHoldThatFailsIsTriedAgainAtTheNextChange) {
  power.canHold = false;
  policy.apply(StayAvailableMode::onPower);
  EXPECT_FALSE(policy.holding());
  sched.advance(60);  // no change of power source: not asked again meanwhile
  // The count includes the refused attempt made by apply(), so 1 means that no second attempt
  // followed.
  EXPECT_EQ(power.holdsTaken, 1);
  power.canHold = true;
  probes.onPower = false;
  // Each flip gets a poll of its own; off and on again between two polls would look like no
  // change.
  sched.advance(StayAvailablePolicy::kPowerSourcePoll);
  probes.onPower = true;
  sched.advance(StayAvailablePolicy::kPowerSourcePoll);
  EXPECT_TRUE(policy.holding());
}

TEST(StayAvailableMode, StoredNames) {
  EXPECT_EQ(stayAvailableModeFromStored("always"), StayAvailableMode::always);
  EXPECT_EQ(stayAvailableModeFromStored("never"), StayAvailableMode::never);
  EXPECT_EQ(stayAvailableModeFromStored("onPower"), StayAvailableMode::onPower);
  // Names are matched with their case, so this one falls back to onPower like a missing value.
  EXPECT_EQ(stayAvailableModeFromStored("Always"), StayAvailableMode::onPower);
  EXPECT_EQ(stayAvailableModeFromStored(std::nullopt), StayAvailableMode::onPower);
}

}  // namespace
}  // namespace tavlio
