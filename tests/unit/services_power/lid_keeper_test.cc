/*
 * Runs LidKeeper on simulated time and checks when it holds off sleep, what its summary says and
 * which calls reach the helper. The fakes are shared with the keeper, so a test changes a field,
 * lets time or queued work run, and reads the effect. Changes in the probes are noticed at the
 * next tick. Session hooks, the switch and terminate() take effect once the queued work has run,
 * which is why settle() follows them.
 */
#include <gtest/gtest.h>

#include "base/sim_scheduler.h"
#include "platform/sim/memory_defaults_store.h"
#include "platform/sim/power/sim_lid_helper.h"
#include "platform/sim/power/sim_power_control.h"
#include "platform/sim/power/sim_power_status.h"
#include "services/power/lid_keeper.h"

namespace tavlio {
namespace {

using Call = SimLidHelper::Call;
using State = LidKeeper::HelperState;

// The fakes get their starting values in the constructor, but the keeper is built only by make(),
// so a test can change the starting state first. A later make() builds a new keeper on the same
// fakes, which lets the tables run many cases in one test.
struct LidKeeperTest : ::testing::Test {
  // A laptop on battery at 50 %, lid open, helper installed and enabled, mode on.
  LidKeeperTest() {
    probes->battery = 50;
    probes->onPower = false;
    service->state = HelperRegistration::ready;
    defaults->setBool(LidKeeper::kLidModeKey, true);
  }
  std::shared_ptr<LidKeeper> make() {
    keeper = LidKeeper::create({main, main, probes, helper, service, defaults});
    // Installed before the queue runs, so that status changes from the work queued by create() are
    // recorded too.
    keeper->status().onStatusChange = [this](const MacStatus& s) { sent.push_back(s); };
    sched.runUntilIdle();
    return keeper;
  }
  // The next 15 s tick, and the helper calls it made.
  void tick() { sched.advance(LidKeeper::kTick); }
  // The last snapshot made (sent or not: before a session nothing is installed to send it).
  const MacStatus& last() const { return *keeper->status().lastStatus(); }
  // Lets the helper calls made so far run.
  void settle() { sched.runUntilIdle(); }

  // Declared first because the queue below is made from it, and members are initialized in order
  // of declaration.
  SimScheduler sched;
  std::shared_ptr<SimQueue> main = sched.makeQueue("main");
  std::shared_ptr<SimPowerStatus> probes = std::make_shared<SimPowerStatus>();
  std::shared_ptr<SimLidHelper> helper = std::make_shared<SimLidHelper>();
  std::shared_ptr<SimHelperService> service = std::make_shared<SimHelperService>();
  std::shared_ptr<MemoryDefaultsStore> defaults = std::make_shared<MemoryDefaultsStore>();
  std::shared_ptr<LidKeeper> keeper;
  std::vector<MacStatus> sent;
};

TEST_F(LidKeeperTest, DecisionsAndSummaries) {
  // The rows fix which rule wins. Heat comes before a low battery: warm at 3% gives the warm text.
  // The battery limit includes 5%, so 5 lets the computer sleep and 6 does not, but it counts only
  // on battery: 5% while plugged in still holds sleep off. An unknown level on battery is not
  // taken as low.
  struct Case {
    const char* name;
    bool enabled;
    HelperRegistration registration;
    bool onPower;
    std::optional<int> battery;
    bool warm;
    bool session;
    bool sleepHeldOff;
    const char* summary;
  } cases[] = {
      {"mode off", false, HelperRegistration::ready, true, 50, false, true, false,
       "Close the lid and keep using this computer from your phone."},
      {"on power, no session", true, HelperRegistration::ready, true, 50, false, false, true,
       "On power: close the lid any time and connect whenever you like."},
      {"desktop without battery", true, HelperRegistration::ready, true, std::nullopt, false, false,
       true, "On power: close the lid any time and connect whenever you like."},
      {"battery, session", true, HelperRegistration::ready, false, 50, false, true, true,
       "On battery: stays reachable while you're connected and 30 minutes after. Sleeps at 5%."},
      {"battery, no session", true, HelperRegistration::ready, false, 50, false, false, false,
       "On battery: this computer sleeps when the lid closes. Plug it in, or connect first."},
      {"battery 5 %", true, HelperRegistration::ready, false, 5, false, true, false,
       "Battery at 5%. This computer sleeps at 5% unless it's plugged in."},
      {"battery 6 %", true, HelperRegistration::ready, false, 6, false, true, true,
       "On battery: stays reachable while you're connected and 30 minutes after. Sleeps at 5%."},
      {"battery unknown, on battery", true, HelperRegistration::ready, false, std::nullopt, false,
       true, true,
       "On battery: stays reachable while you're connected and 30 minutes after. Sleeps at 5%."},
      {"5 % but plugged in", true, HelperRegistration::ready, true, 5, false, false, true,
       "On power: close the lid any time and connect whenever you like."},
      {"warm, on power", true, HelperRegistration::ready, true, 50, true, true, false,
       "This computer is warm, so it's allowed to sleep for now."},
      {"warm and low", true, HelperRegistration::ready, false, 3, true, true, false,
       "This computer is warm, so it's allowed to sleep for now."},
      {"helper needs approval", true, HelperRegistration::needsApproval, true, 50, false, true,
       false,
       "Enable Tavlio's helper in the password prompt to finish (or run scripts/install-helper "
       "--enable as an administrator)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    defaults->setBool(LidKeeper::kLidModeKey, c.enabled);
    service->state = c.registration;
    probes->onPower = c.onPower;
    probes->battery = c.battery;
    probes->tooWarm = c.warm;
    // The helper is shared by all rows, so what the previous row left behind is cleared. Otherwise
    // a sleepDisabled still true from an earlier row could pass for this keeper's work.
    helper->calls.clear();
    helper->sleepDisabled = false;
    make();
    if (c.session) {
      keeper->sessionStarted();
      settle();
    }
    // applied() is the keeper's own view and sleepDisabled is what arrived at the helper. Both are
    // compared, so that the two can't drift apart unnoticed.
    EXPECT_EQ(keeper->applied(), c.sleepHeldOff);
    EXPECT_EQ(helper->sleepDisabled, c.sleepHeldOff);
    EXPECT_EQ(keeper->summary(), c.summary);
    ASSERT_TRUE(keeper->status().lastStatus());
    // The reported mode depends on the switch and the helper's registration, not on whether sleep
    // is held off right now. At 5% on battery it is true although the computer may sleep.
    EXPECT_EQ(keeper->status().lastStatus()->lidMode,
              c.enabled && c.registration == HelperRegistration::ready);
    // Drops the keeper before the next row changes the fakes. Otherwise the old one would still be
    // alive on them while make() builds its successor.
    keeper.reset();
    sent.clear();
  }
}

TEST_F(LidKeeperTest, ClosingTheLidOnBatteryKeepsItReachableFor30Minutes) {
  make();
  EXPECT_FALSE(helper->sleepDisabled);
  probes->lidClosed = true;
  tick();  // seen at the next tick
  EXPECT_TRUE(helper->sleepDisabled);
  EXPECT_TRUE(last().lidClosed);
  // Checked in at every tick while held off.
  helper->calls.clear();
  // The window starts at the tick that saw the lid close. With 15 s ticks and a 30 minute window
  // there are 120 ticks, and this moves on 118 of them, still inside the window. The bound below
  // asks for at least 117 check-ins, which leaves one to spare.
  sched.advance(LidKeeper::kReachableWindow - 2 * LidKeeper::kTick);
  EXPECT_TRUE(helper->sleepDisabled);
  EXPECT_GE(helper->calls.size(), size_t(LidKeeper::kReachableWindow / LidKeeper::kTick) - 3);
  for (Call c : helper->calls)
    EXPECT_EQ(c, Call::stillWanted);
  // These two ticks complete the window, counted from the tick that noticed the closing.
  sched.advance(2 * LidKeeper::kTick);
  EXPECT_FALSE(helper->sleepDisabled);  // the window expired
  helper->calls.clear();
  sched.advance(10 * LidKeeper::kTick);
  EXPECT_TRUE(helper->calls.empty());  // no check-ins while the computer may sleep
}

TEST_F(LidKeeperTest, ALidAlreadyClosedOrClosedOnPowerOpensNoWindow) {
  probes->lidClosed = true;  // closed before the keeper started: no closing seen
  make();
  tick();
  EXPECT_FALSE(helper->sleepDisabled);
  probes->lidClosed = false;
  // The keeper has to see the lid open at one tick before it can see it close at the next. Without
  // this tick the lid would seem to have stayed closed.
  tick();
  probes->onPower = true;
  probes->lidClosed = true;  // closed on mains
  tick();
  // Unplugging later must not open a window for a closing that was seen on mains, so sleep is
  // allowed again at the next tick.
  probes->onPower = false;
  tick();
  EXPECT_FALSE(helper->sleepDisabled);
}

// The helper is told once each way; in between it only hears check-ins.
void expectOneSpellOfCheckIns(const std::vector<Call>& calls) {
  // Guards front() and back() below and requires at least one check-in between the two switches. A
  // failed ASSERT leaves only this function, and the calling test goes on.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), Call::setOn);
  EXPECT_EQ(calls.back(), Call::setOff);
  // Starts after the first call and stops before the last, which were checked above.
  for (size_t i = 1; i + 1 < calls.size(); ++i)
    EXPECT_EQ(calls[i], Call::stillWanted) << i;
}

TEST_F(LidKeeperTest, SessionEndOnBatteryKeepsItAwakeFor30Minutes) {
  make();
  keeper->sessionStarted();
  settle();
  EXPECT_TRUE(helper->sleepDisabled);
  // A session of 600 s, which is 40 ticks, so that a window counted from its start would differ
  // clearly from one counted from its end.
  sched.advance(600);
  keeper->sessionEnded();
  settle();
  EXPECT_TRUE(helper->sleepDisabled);
  // The window counts from the end of the session: 1785 s later is 2385 s after its start, and
  // sleep is still held off. The two ticks further down bring it to 1815 s, past the limit of
  // 1800.
  sched.advance(LidKeeper::kReachableWindow - LidKeeper::kTick);
  EXPECT_TRUE(helper->sleepDisabled);
  sched.advance(2 * LidKeeper::kTick);
  EXPECT_FALSE(helper->sleepDisabled);
  // The end of the session must not switch the helper off and on again. The session and the window
  // after it form one unbroken spell.
  expectOneSpellOfCheckIns(helper->calls);
}

TEST_F(LidKeeperTest, LowBatteryAndHeatLetItSleepAtTheNextEvaluation) {
  make();
  keeper->sessionStarted();
  settle();
  // Steps from 6% to 5% to pin the limit while a session is running: even an active session
  // doesn't keep the computer awake at 5%.
  probes->battery = 6;
  tick();
  EXPECT_TRUE(helper->sleepDisabled);
  probes->battery = 5;
  tick();
  EXPECT_FALSE(helper->sleepDisabled);
  EXPECT_EQ(keeper->summary(), "Battery at 5%. This computer sleeps at 5% unless it's plugged in.");
  probes->onPower = true;  // plugged in at 5 %: held off again
  tick();
  EXPECT_TRUE(helper->sleepDisabled);
  // Heat lets the computer sleep even with mains power and a session, so it outranks both.
  probes->tooWarm = true;
  tick();
  EXPECT_FALSE(helper->sleepDisabled);
  EXPECT_EQ(keeper->summary(), "This computer is warm, so it's allowed to sleep for now.");
  // Only the ends are compared, because this run switches the helper on and off twice, with
  // check-ins between.
  EXPECT_EQ(helper->calls.front(), Call::setOn);
  EXPECT_EQ(helper->calls.back(), Call::setOff);
}

TEST_F(LidKeeperTest, SwitchingOnAsksForApprovalAndPollsUntilReady) {
  defaults->setBool(LidKeeper::kLidModeKey, false);
  service->state = HelperRegistration::needsApproval;
  probes->onPower = true;
  make();
  EXPECT_EQ(keeper->helperState(), State::needsApproval);
  // The wish is stored and approval is asked for at once, but the mode is reported as off and
  // sleep stays allowed until the helper is ready.
  keeper->setEnabled(true);
  settle();
  EXPECT_EQ(defaults->getBool(LidKeeper::kLidModeKey), true);
  EXPECT_EQ(service->approvalsAsked, 1);
  EXPECT_FALSE(helper->sleepDisabled);
  EXPECT_FALSE(last().lidMode);
  // A hundred polls without an answer change nothing and stay below the limit of 120, so the next
  // poll can still pick up the approval.
  sched.advance(100 * LidKeeper::kApprovalPoll);
  service->state = HelperRegistration::ready;  // the user approved
  sched.advance(LidKeeper::kApprovalPoll);
  EXPECT_EQ(keeper->helperState(), State::ready);
  EXPECT_TRUE(helper->sleepDisabled);
  EXPECT_TRUE(last().lidMode);
  EXPECT_EQ(keeper->summary(), "On power: close the lid any time and connect whenever you like.");
}

TEST_F(LidKeeperTest, ApprovalPollingEndsAfter120PollsOrWhenSwitchedOff) {
  struct Case {
    const char* name;
    // Seconds from switching on to the approval. One second before the 120th poll is still noticed
    // by that poll, while one second after it is too late.
    double approvedAfter;
    bool switchOff;
    bool ready;
  } cases[] = {
      {"approved at the last poll", 120 * LidKeeper::kApprovalPoll - 1, false, true},
      {"approved too late", 120 * LidKeeper::kApprovalPoll + 1, false, false},
      {"switched off meanwhile", 10 * LidKeeper::kApprovalPoll, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    defaults->setBool(LidKeeper::kLidModeKey, false);
    service->state = HelperRegistration::needsApproval;
    probes->onPower = true;
    make();
    keeper->setEnabled(true);
    settle();
    if (c.switchOff)
      keeper->setEnabled(false);
    settle();
    sched.advance(c.approvedAfter);
    service->state = HelperRegistration::ready;
    // Goes just past the time where one more poll would fall. In the first row that is the 120th
    // poll, which must see the approval. In the second it would be the 121st, which must not
    // happen.
    sched.advance(LidKeeper::kApprovalPoll + 0.5);
    // Only the polling (or the switch) reads the registration; the 15 s ticks do not.
    EXPECT_EQ(keeper->helperState() == State::ready, c.ready);
    keeper.reset();
  }
}

TEST_F(LidKeeperTest, SwitchingOnWithoutTheHelperInstalledFails) {
  defaults->setBool(LidKeeper::kLidModeKey, false);
  service->state = HelperRegistration::notInstalled;
  make();
  EXPECT_EQ(keeper->helperState(), State::notInstalled);
  keeper->setEnabled(true);
  settle();
  // The state was notInstalled until the switch was used, and only the attempt turns it into
  // failed. With nothing to approve, no approval is asked for and the helper is never called.
  EXPECT_EQ(keeper->helperState(), State::failed);
  EXPECT_EQ(service->approvalsAsked, 0);
  EXPECT_EQ(keeper->summary(),
            "Tavlio couldn't set this up. Install tavlio-helper (scripts/install-helper), then "
            "turn the switch off and on to try again.");
  EXPECT_TRUE(helper->calls.empty());
  EXPECT_FALSE(last().lidMode);
}

TEST_F(LidKeeperTest, SwitchingOffAndStoppingLetTheComputerSleep) {
  probes->onPower = true;
  make();
  EXPECT_TRUE(helper->sleepDisabled);
  keeper->setEnabled(false);
  settle();
  EXPECT_FALSE(helper->sleepDisabled);
  EXPECT_EQ(defaults->getBool(LidKeeper::kLidModeKey), false);
  // Switching on again works with the same keeper, and a helper that is already registered takes
  // effect without a wait for polling.
  keeper->setEnabled(true);
  settle();
  EXPECT_TRUE(helper->sleepDisabled);
  // Releases the hold although the switch is on and mains power is connected, so the computer
  // isn't kept awake once the keeper has stopped.
  keeper->terminate();
  settle();
  EXPECT_FALSE(helper->sleepDisabled);
  EXPECT_FALSE(keeper->applied());
  helper->calls.clear();
  keeper->terminate();  // told once
  settle();
  EXPECT_TRUE(helper->calls.empty());
}

TEST_F(LidKeeperTest, AnUnreachableHelperIsNotRetriedUntilTheWishChanges) {
  probes->onPower = true;
  helper->reachable = false;
  make();
  // applied() is true although the helper could not be reached: it tells what the keeper asked
  // for, not what the helper confirmed.
  EXPECT_TRUE(keeper->applied());
  helper->reachable = true;
  // The helper is reachable again for three ticks, yet setOn is not repeated, since the keeper's
  // wish is still the same.
  sched.advance(3 * LidKeeper::kTick);
  // Only check-ins: the helper's own watchdog takes over if the mode never arrived.
  EXPECT_EQ(helper->calls.front(), Call::setOn);
  for (size_t i = 1; i < helper->calls.size(); ++i)
    EXPECT_EQ(helper->calls[i], Call::stillWanted);
}

TEST_F(LidKeeperTest, StatusChangesAreSentOnceAndTheSessionStartForcesOne) {
  make();
  // Counted after make(), because starting up may already have reported a status. The checks below
  // compare against this number.
  size_t before = sent.size();
  tick();
  tick();
  EXPECT_EQ(sent.size(), before);  // nothing changed
  keeper->sessionStarted();
  settle();
  EXPECT_EQ(sent.size(), before + 1);  // forced, though unchanged
  probes->battery = 49;
  tick();
  // Also keeps back() from being read on an empty list.
  ASSERT_EQ(sent.size(), before + 2);
  EXPECT_EQ(sent.back().battery, 49);
}

}  // namespace
}  // namespace tavlio
