#include <gtest/gtest.h>

#include "base/sim_scheduler.h"
#include "platform/sim/power/sim_power_control.h"
#include "services/power/session_power.h"

namespace tavlio {
namespace {

struct SessionPowerTest : ::testing::Test {
  SimScheduler sched;
  std::shared_ptr<SimQueue> main = sched.makeQueue("main");
  SimPowerControl power;
  SimSpeakerMute speaker;
  SessionPower session{*main, power, &speaker};
};

TEST_F(SessionPowerTest, OneHoldPerSessionAndActivityWhileItLives) {
  session.declareSessionPower();
  session.declareSessionPower();  // a resume while held: activity again, no second hold
  EXPECT_EQ(power.held, std::vector<std::string>{SessionPower::kActivityReason});
  EXPECT_EQ(power.activityDeclared, 2);
  sched.advance(SessionPower::kActivityInterval * 3 + 1);
  EXPECT_EQ(power.activityDeclared, 5);  // kept up every 30 s
  session.endSessionActivity();
  EXPECT_TRUE(power.held.empty());
  EXPECT_FALSE(session.activityHeld());
  sched.advance(600);
  EXPECT_EQ(power.activityDeclared, 5);
  session.declareSessionPower();  // the next session takes its own
  EXPECT_EQ(power.holdsTaken, 2);
}

TEST_F(SessionPowerTest, SilenceGivesTheUsersMuteBack) {
  struct Case {
    const char* name;
    bool present;
    bool mutedBefore;
    bool mutedDuring;
    bool mutedAfter;
  } cases[] = {
      {"unmuted: muted during, unmuted after", true, false, true, false},
      {"muted by the user: stays muted", true, true, true, true},
      {"no output: nothing happens", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimSpeakerMute s;
    s.present = c.present;
    s.muted = c.mutedBefore;
    SessionPower p{*main, power, &s};
    p.setMacSilenced(true);
    p.setMacSilenced(true);  // a second stream start changes nothing
    EXPECT_EQ(s.muted, c.mutedDuring);
    p.setMacSilenced(false);
    EXPECT_EQ(s.muted, c.mutedAfter);
    EXPECT_FALSE(p.mutedByUs());
  }
}

TEST_F(SessionPowerTest, UnsilencedWithoutHavingMutedTouchesNothing) {
  speaker.muted = true;  // muted by the user during the session, not by us
  session.setMacSilenced(false);
  EXPECT_TRUE(speaker.muted);
  EXPECT_EQ(speaker.sets, 0);
}

TEST_F(SessionPowerTest, SoundBackOnThePhoneOffUnmutesAtTheNextStart) {
  session.setMacSilenced(true);
  EXPECT_TRUE(speaker.muted);
  session.setMacSilenced(false);  // a configuration without sound on the phone
  EXPECT_FALSE(speaker.muted);
}

}  // namespace
}  // namespace tavlio
