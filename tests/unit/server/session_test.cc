/*
 * Follows sessions from admission through silence, loss, resume, takeover and goodbye to teardown,
 * and reads the outcome from the recording fakes. A lost connection stops the stream and opens a
 * grace period of 60 seconds in which the same phone can resume; orderly ends, takeover by another
 * phone and removal of the session's device tear down without that wait. In the counters,
 * streamerStops shows a loss, endOfSessions a teardown and lockCount the lock that may follow it.
 * Virtual time moves only when a test advances it, so the time limits can be checked closely from
 * both sides.
 */
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace tavlio {
namespace {

class ServerSessionTest : public ServerFixture {
 protected:
  void SetUp() override {
    // The base creates the server that startServer() needs, so it goes first. Settings written in
    // a test body come after the start and still have to take effect.
    ServerFixture::SetUp();
    startServer();
  }
  // Loses the phone's connection as a transport failure would.
  void dropConnection(TestPhone& phone) {
    // No goodbye is sent, which is what makes the server treat this as a loss with a grace period
    // and not as an orderly end.
    phone.close();
    sched.runUntilIdle();
  }
  SigningKey keyA = SigningKey::generate();
  SigningKey keyB = SigningKey::generate();
};

TEST_F(ServerSessionTest, AdmissionPostsConnectNotificationWithDisplayName) {
  // The name holds a right-to-left override and a newline. Both are dropped for display, giving
  // "Bobs Phone", because they could reorder or break the notification text.
  auto phone = admitStored("A", keyA, "Bob\u202Es Phone\n");
  auto notes = platform->notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].identifier, "kestrow.connected");
  EXPECT_EQ(notes[0].title, "Bobs Phone is using this Mac");
  EXPECT_EQ(notes[0].body, "Connected with Tavlio. Press Control-Option-Command-D to disconnect.");
  EXPECT_EQ(std::get<StatusConnected>(status()).deviceName, "Bobs Phone");
  // The stored name stays as the phone sent it.
  EXPECT_EQ(server->devices()[0].name, "Bob\u202Es Phone\n");
  EXPECT_EQ(service->started, std::vector<bool>{false});
}

TEST_F(ServerSessionTest, NoConnectNotificationWhenSwitchedOff) {
  defaults->setBool("notifyOnConnect", false);
  auto phone = admitStored("A", keyA);
  EXPECT_TRUE(platform->notifications().empty());
}

TEST_F(ServerSessionTest, MissingPermissionsSendBothNotices) {
  platform->setPermissions(false, false);
  auto phone = admitStored("A", keyA);
  auto notices = phone->notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].kind, NoticeKind::accessibilityMissing);
  EXPECT_EQ(notices[0].message,
            "Allow Accessibility for Tavlio on your Mac so touch and typing work.");
  EXPECT_EQ(notices[1].kind, NoticeKind::screenRecordingMissing);
  EXPECT_EQ(notices[1].message,
            "Allow Screen Recording for Tavlio on your Mac, then reopen Tavlio there.");
  // The notices only inform the phone; the missing permissions do not stop the admission.
  EXPECT_TRUE(phone->authorized());
}

TEST_F(ServerSessionTest, AdmissionTouchesStoredDevice) {
  // Stored beforehand so that admitStored() keeps this record, and the old lastSeen of 5 is there
  // to be replaced.
  storeDevice("A", keyA, /*lastSeen=*/5);
  wallClock->advance(100);
  auto phone = admitStored("A", keyA, "New Name");
  auto stored = server->devices();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "New Name");
  EXPECT_EQ(stored[0].lastSeen, wallClock->referenceNow());
  // 50 is the pairing time storeDevice() writes; an admission updates the name and lastSeen but
  // not this.
  EXPECT_EQ(stored[0].pairedAt, 50);
}

TEST_F(ServerSessionTest, ReleasesHeldInputOnceAfterThreeSecondsAndDropsAfterTwelve) {
  auto phone = admitStored("A", keyA);
  // Admission may itself release input, so only the difference from here on counts.
  int base = input->releases;
  sched.advance(3.5);
  EXPECT_EQ(input->releases, base);  // silence 3 s at the last tick: not yet
  // Now at 4.1 s. The limit has to be exceeded at a check: at 3 s the silence was exactly 3 s, and
  // by this point a later check has found more.
  sched.advance(0.6);
  EXPECT_EQ(input->releases, base + 1);
  sched.advance(5);
  EXPECT_EQ(input->releases, base + 1);  // once per silence
  // At 9.1 s the phone has been silent for three times the release limit but is still below the
  // twelve seconds for a drop.
  EXPECT_FALSE(phone->closed());
  sched.advance(4);  // 13.1 s of silence
  EXPECT_TRUE(phone->closed());
  EXPECT_FALSE(isConnected());
  EXPECT_EQ(screen->endOfSessions, 0);  // a loss: grace period, no teardown yet
  EXPECT_EQ(screen->streamerStops, 1);
}

TEST_F(ServerSessionTest, MessageResetsSilenceAndAllowsANewRelease) {
  auto phone = admitStored("A", keyA);
  int base = input->releases;
  sched.advance(4.1);
  EXPECT_EQ(input->releases, base + 1);
  phone->send(MessageType::ping);
  sched.runUntilIdle();
  // 2.5 s after the ping the silence is below the limit, although 6.6 s have passed since
  // admission.
  sched.advance(2.5);
  EXPECT_EQ(input->releases, base + 1);
  // That makes 4.1 s since the ping, so the limit is passed again and a second release follows;
  // without the reset there would be none, as one silence gives one release.
  sched.advance(1.6);
  EXPECT_EQ(input->releases, base + 2);
}

TEST_F(ServerSessionTest, ResumeWithinGracePeriod) {
  auto phone = admitStored("A", keyA);
  dropConnection(*phone);
  EXPECT_EQ(service->closed, 1);
  EXPECT_TRUE(std::holds_alternative<StatusReady>(status()));
  // One second short of the end of the grace period.
  sched.advance(59);
  auto again = admitStored("A", keyA);
  ASSERT_TRUE(again->authorized());
  EXPECT_TRUE(again->authorizedRecord()->resumed);
  EXPECT_EQ(screen->endOfSessions, 0);
  EXPECT_EQ(service->ended, 0);
  EXPECT_EQ(platform->notifications().size(), 1u);  // none for the resume
  EXPECT_EQ(service->started, (std::vector<bool>{false, true}));
  // 69 s after the loss, well past the point where the grace period would have ended.
  sched.advance(10);  // the cancelled grace end never fires
  EXPECT_EQ(screen->endOfSessions, 0);
  EXPECT_TRUE(isConnected());
}

TEST_F(ServerSessionTest, GracePeriodEndsWithTeardownAfterSixtySeconds) {
  // This policy locks whatever the screen mode is, so the lock count shows whether the teardown
  // ran to its end.
  defaults->setString("lockPolicy", "always");
  auto phone = admitStored("A", keyA);
  dropConnection(*phone);
  sched.advance(61);
  EXPECT_EQ(screen->endOfSessions, 1);
  EXPECT_EQ(service->ended, 1);
  EXPECT_EQ(platform->lockCount(), 1);
  auto again = admitStored("A", keyA);
  // The teardown finished the old session, so even the same phone starts a new one.
  EXPECT_FALSE(again->authorizedRecord()->resumed);
}

TEST_F(ServerSessionTest, DifferentPhoneDuringGraceTearsDownFirst) {
  auto first = admitStored("A", keyA);
  dropConnection(*first);
  auto second = admitStored("B", keyB, "Other");
  EXPECT_FALSE(second->authorizedRecord()->resumed);
  // The first phone's session is torn down because another device cannot resume it.
  EXPECT_EQ(screen->endOfSessions, 1);
  EXPECT_EQ(std::get<StatusConnected>(status()).deviceName, "Other");
  sched.advance(61);
  EXPECT_EQ(screen->endOfSessions, 1);  // the old grace end does not run later
}

TEST_F(ServerSessionTest, TakeoverByAnotherPhoneTearsDownWithoutGrace) {
  auto first = admitStored("A", keyA);
  auto second = admitStored("B", keyB, "Other");
  EXPECT_TRUE(first->closed());
  EXPECT_EQ(screen->endOfSessions, 1);
  EXPECT_EQ(std::get<StatusConnected>(status()).deviceName, "Other");
  EXPECT_EQ(service->closed, 0);  // the first connection was no longer the session
  // Stays under the twelve-second silence limit, since the second phone sends nothing, yet leaves
  // time for anything left over from the first connection to do harm.
  sched.advance(11);
  EXPECT_TRUE(isConnected());
}

TEST_F(ServerSessionTest, SamePhoneOnNewConnectionTakesOverWithoutTeardown) {
  auto first = admitStored("A", keyA);
  auto second = admitStored("A", keyA);
  EXPECT_TRUE(first->closed());
  EXPECT_FALSE(second->closed());
  // The device is the same, so its session passes to the new connection and the displays stay as
  // they are.
  EXPECT_EQ(screen->endOfSessions, 0);
  EXPECT_EQ(service->ended, 0);
  EXPECT_TRUE(isConnected());
  // The new connection is the session: it gets answers.
  second->send(MessageType::ping);
  sched.runUntilIdle();
  EXPECT_EQ(second->count(MessageType::pong), 1);
}

TEST_F(ServerSessionTest, SamePhoneTakeoverClosesTheOldConnectionForTheServices) {
  // What a service holds for a connection (incoming transfers) ends with that connection, also
  // when the same phone's new connection takes the session over.
  auto first = admitStored("A", keyA);
  ASSERT_EQ(service->closed, 0);
  // Taking over from a live connection is reported to the services as a start and not as a resume,
  // since no loss came before it.
  auto second = admitStored("A", keyA);
  EXPECT_TRUE(first->closed());
  EXPECT_EQ(service->closed, 1);
  EXPECT_EQ(service->ended, 0);
  // The close comes before the new connection's start, which would otherwise be undone.
  EXPECT_EQ(service->log, (std::vector<std::string>{"started", "closed", "started"}));
  EXPECT_TRUE(isConnected());
  // The old connection's own close report changes nothing more.
  sched.runUntilIdle();
  EXPECT_EQ(service->closed, 1);
}

TEST_F(ServerSessionTest, SamePhoneTakeoverReleasesWhatTheOldConnectionHeld) {
  // A key or button held down through the old connection has no release coming on it.
  auto first = admitStored("A", keyA);
  // Read after the first admission, so the difference belongs to the takeover alone.
  const int before = input->releases;
  auto second = admitStored("A", keyA);
  EXPECT_EQ(input->releases, before + 1);
  sched.runUntilIdle();
  EXPECT_EQ(input->releases, before + 1);
}

TEST_F(ServerSessionTest, GoodbyeEndsAtOnceWithoutGrace) {
  auto phone = admitStored("A", keyA);
  phone->send(MessageType::goodbye);
  sched.runUntilIdle();
  EXPECT_TRUE(phone->closed());
  EXPECT_EQ(screen->endOfSessions, 1);
  EXPECT_EQ(service->ended, 1);
  // An orderly end goes straight to the teardown; a separate stream stop would mean that it was
  // handled as a loss.
  EXPECT_EQ(screen->streamerStops, 0);
  EXPECT_TRUE(std::holds_alternative<StatusReady>(status()));
  auto again = admitStored("A", keyA);
  EXPECT_FALSE(again->authorizedRecord()->resumed);
}

TEST_F(ServerSessionTest, EndSessionSendsGoodbyeThenCloses) {
  auto phone = admitStored("A", keyA);
  server->endSession();
  sched.runUntilIdle();
  EXPECT_EQ(phone->count(MessageType::goodbye), 1);
  EXPECT_TRUE(phone->closed());
  EXPECT_EQ(screen->endOfSessions, 1);
}

TEST_F(ServerSessionTest, EndSessionClosesAfterHalfASecondWhenGoodbyeIsStuck) {
  auto phone = admitStored("A", keyA);
  // Keeps the host's sends from completing, so the server never learns that its goodbye went out
  // and has only its time limit to go by.
  links.back()->holdCompletions(SimLink::host, true);
  server->endSession();
  sched.runUntilIdle();
  EXPECT_FALSE(phone->closed());
  EXPECT_EQ(screen->endOfSessions, 0);
  // Just past the limit of half a second. Draining the scheduler above did not move time, so the
  // connection was still open.
  sched.advance(0.51);
  EXPECT_TRUE(phone->closed());
  EXPECT_EQ(screen->endOfSessions, 1);
  EXPECT_EQ(screen->streamerStops, 0);  // orderly: no grace period
}

TEST_F(ServerSessionTest, EndRequestDoesNotCarryOverToTheNextConnection) {
  auto first = admitStored("A", keyA);
  links.back()->holdCompletions(SimLink::host, true);
  // The request to end belongs to this connection. Were it still remembered after the takeover,
  // the later loss would count as orderly and tear down at once.
  server->endSession();  // goodbye stuck on the first connection
  sched.runUntilIdle();
  auto second = admitStored("A", keyA);  // the same phone takes over on a new connection
  EXPECT_TRUE(first->closed());
  dropConnection(*second);              // then loses it unexpectedly
  EXPECT_EQ(screen->endOfSessions, 0);  // a grace period, not an orderly end
  EXPECT_EQ(screen->streamerStops, 1);
}

TEST_F(ServerSessionTest, EndSessionWithReasonSendsNoticeFirst) {
  auto phone = admitStored("A", keyA);
  server->endSession("Someone switched users on your Mac, so the session ended.");
  sched.runUntilIdle();
  const auto& got = phone->received();
  ASSERT_GE(got.size(), 3u);
  // The notice must be the last message before the goodbye: with five messages received, it is at
  // index 3 and the goodbye at index 4.
  EXPECT_EQ(got[got.size() - 2].first, MessageType::notice);
  EXPECT_EQ(got.back().first, MessageType::goodbye);
  auto notice = decodeRecord<Notice>(got[got.size() - 2].second);
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->kind, NoticeKind::info);
  EXPECT_EQ(notice->message, "Someone switched users on your Mac, so the session ended.");
  EXPECT_TRUE(phone->closed());
}

TEST_F(ServerSessionTest, EndSessionDuringGraceEndsItAtOnce) {
  auto phone = admitStored("A", keyA);
  dropConnection(*phone);
  // No connection is left to carry a goodbye, so this ends the grace period directly, without any
  // time passing.
  server->endSession();
  sched.runUntilIdle();
  EXPECT_EQ(screen->endOfSessions, 1);
  auto again = admitStored("A", keyA);
  EXPECT_FALSE(again->authorizedRecord()->resumed);
}

TEST_F(ServerSessionTest, TeardownWaitsForThePreviousStreamStop) {
  defaults->setString("lockPolicy", "always");
  // Keeps the stream stop caused by the loss unfinished, so the teardown requested below has
  // something to wait for.
  screen->holdStopStreamer = true;
  auto phone = admitStored("A", keyA);
  dropConnection(*phone);
  ASSERT_EQ(screen->streamerStops, 1);
  server->endSession();  // ends the grace period while the stream stop is still running
  sched.runUntilIdle();
  EXPECT_EQ(screen->endOfSessions, 0);
  EXPECT_EQ(platform->lockCount(), 0);
  // Finishing the stop lets the rest run in order: the screen's end of session first, then the
  // lock.
  screen->heldStop();
  sched.runUntilIdle();
  EXPECT_EQ(screen->endOfSessions, 1);
  EXPECT_EQ(platform->lockCount(), 1);
}

TEST_F(ServerSessionTest, EndSessionWithNothingToEndDoesNothing) {
  // Under this policy any teardown would lock, so a lock count of 0 confirms that none ran.
  defaults->setString("lockPolicy", "always");
  server->endSession();
  sched.runUntilIdle();
  EXPECT_EQ(screen->endOfSessions, 0);
  EXPECT_EQ(platform->lockCount(), 0);
}

// Removing the device that owns the session, live or in its grace period, ends the session;
// removing any other device leaves it alone. All cases run on one server, so counters are compared
// by difference and each round restores the devices it needs.
TEST_F(ServerSessionTest, RemovingDevices) {
  struct Case {
    const char* name;
    bool lose;            // the phone's connection is lost first (grace period)
    const char* removed;  // which device is removed
    bool ends;
  };
  const Case cases[] = {
      {"live device", false, "A", true},
      {"device in grace", true, "A", true},
      {"another device, live session", false, "B", false},
      {"another device, grace", true, "B", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier round may have removed B; admitStored() puts A back in the same way.
    storeDevice("B", keyB);
    auto phone = admitStored("A", keyA);
    if (c.lose)
      dropConnection(*phone);
    int ends = screen->endOfSessions;
    int changesBefore = changes;
    server->removeDevice(c.removed);
    // Read before the scheduler runs, so the removal from the store must happen inside the call
    // itself.
    EXPECT_FALSE(PairedDeviceStore(defaults).find(c.removed).has_value());  // at once
    sched.runUntilIdle();
    EXPECT_EQ(screen->endOfSessions - ends, c.ends ? 1 : 0);
    EXPECT_GT(changes, changesBefore);
    if (c.ends) {
      EXPECT_TRUE(phone->closed());
      EXPECT_FALSE(isConnected());
      sched.advance(61);
      EXPECT_EQ(screen->endOfSessions - ends, 1);  // no second teardown from the grace end
    } else {
      // The session is untouched, so the phone is closed only if this case dropped it itself.
      EXPECT_EQ(phone->closed(), c.lose);
    }
    // Ends whatever session or grace period the case left, so the next round starts without one.
    // The extra second covers the half-second limit for a goodbye.
    server->endSession();
    sched.advance(1);
  }
}

TEST_F(ServerSessionTest, StopClosesSessionAndTearsDown) {
  auto phone = admitStored("A", keyA);
  server->stop();
  sched.runUntilIdle();
  EXPECT_TRUE(phone->closed());
  EXPECT_EQ(screen->endOfSessions, 1);
  EXPECT_FALSE(network->hasActiveListener());
  EXPECT_FALSE(dnsSd->current().has_value());
  EXPECT_FALSE(server->listeningPort().has_value());
  // Past the length of a grace period, to show that stopping left no delayed teardown behind.
  sched.advance(61);
  EXPECT_EQ(screen->endOfSessions, 1);
}

// One row of the lock decision: the stored policy, the screen mode in use when the session ends,
// and whether the Mac is locked afterwards.
struct LockCase {
  const char* stored;  // nullptr: absent
  std::optional<ScreenMode> mode;
  bool locks;
};

class ServerLockPolicyTest : public ServerSessionTest,
                             public ::testing::WithParamInterface<LockCase> {};

TEST_P(ServerLockPolicyTest, DecidesFromPolicyAndAppliedMode) {
  const LockCase& c = GetParam();
  // A null policy is not written at all, so the server finds the setting absent and uses its
  // default.
  if (c.stored)
    defaults->setString("lockPolicy", c.stored);
  screen->mode = c.mode;
  // Splits the teardown in two, so the test can look at the lock count before the screen has
  // finished.
  screen->holdEndOfSession = true;
  auto phone = admitStored("A", keyA);
  phone->send(MessageType::goodbye);
  sched.runUntilIdle();
  EXPECT_EQ(platform->lockCount(), 0);  // only after the displays are restored
  ASSERT_TRUE(screen->heldDone);
  screen->heldDone();
  sched.runUntilIdle();
  EXPECT_EQ(platform->lockCount(), c.locks ? 1 : 0);
}

// "always" and "never" ignore the mode, while "whenAway" locks only for onlyThisScreen. An absent
// or unknown value acts like "whenAway", and the match is case-sensitive: with beside, "always"
// locks but "Always" does not.
INSTANTIATE_TEST_SUITE_P(Table,
                         ServerLockPolicyTest,
                         ::testing::Values(LockCase{"always", ScreenMode::beside, true},
                                           LockCase{"always", std::nullopt, true},
                                           LockCase{"never", ScreenMode::onlyThisScreen, false},
                                           LockCase{"whenAway", ScreenMode::beside, false},
                                           LockCase{"whenAway", ScreenMode::mirror, false},
                                           LockCase{"whenAway", ScreenMode::onlyThisScreen, true},
                                           LockCase{"whenAway", std::nullopt, false},
                                           LockCase{nullptr, ScreenMode::onlyThisScreen, true},
                                           LockCase{"Always", ScreenMode::beside, false},
                                           LockCase{"", ScreenMode::onlyThisScreen, true}));

}  // namespace
}  // namespace tavlio
