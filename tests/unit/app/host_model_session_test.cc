// The application model and the session server: the pairing request shown and answered once,
// one at a time, withdrawn when the phone gives up or its time runs out; the disconnect shortcut
// and a switch of the login session ending a live session only; the mirror of devices; the
// permission checks; the tray icon; the panel asked for by a second start.
#include <string>

#include "host_model_fixture.h"

namespace tavlio {
namespace {

class HostModelSessionTest : public HostModelFixture {};

TEST_F(HostModelSessionTest, APairingRequestIsShownAndAnsweredOnlyForItself) {
  makeModel();
  TestPhoneOptions options;
  options.deviceName = "Bob\u202e's phone";
  auto phone = connect(options);
  ASSERT_TRUE(model->pairingRequest());
  EXPECT_EQ(view.events, (std::vector<std::string>{"requested"}));
  auto pending = model->pendingPairing();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->code, phone->pairingCode());
  EXPECT_EQ(pending->deviceName, "Bob's phone");  // the override character is gone

  // A prompt left over from an earlier request cannot answer this one.
  EXPECT_FALSE(model->answerPairing("not-this-request", true));
  EXPECT_TRUE(model->pairingRequest());

  EXPECT_TRUE(model->answerPairing(pending->requestId, true));
  sched.runUntilIdle();
  EXPECT_TRUE(phone->authorized());
  EXPECT_FALSE(model->pairingRequest());
  EXPECT_EQ(view.events.back(), "approved Bob's phone");
  // Answering again does nothing.
  EXPECT_FALSE(model->answerPairing(pending->requestId, false));
  EXPECT_FALSE(model->respondToPairing(false));
  // The mirror shows the session and the new device.
  EXPECT_TRUE(connected());
  ASSERT_EQ(model->pairedDevices().size(), 1u);
  EXPECT_EQ(model->pairedDevices()[0].id, "PHONE-A");
}

TEST_F(HostModelSessionTest, DenyingRefusesThePhone) {
  makeModel();
  auto phone = connect();
  ASSERT_TRUE(model->respondToPairing(false));
  sched.runUntilIdle();
  EXPECT_EQ(phone->failure(), HandshakeFailureReason::denied);
  EXPECT_TRUE(model->pairedDevices().empty());
  EXPECT_EQ(view.events.back(), "denied Alice's Phone");
}

// The server keeps one prompt: a second new phone is turned away and the first prompt stays.
TEST_F(HostModelSessionTest, OnePromptAtATime) {
  makeModel();
  auto first = connect();
  auto id = model->pendingPairing()->requestId;
  TestPhoneOptions other;
  other.deviceID = "PHONE-B";
  other.deviceName = "Second";
  auto second = connect(other);
  EXPECT_EQ(second->failure(), HandshakeFailureReason::busyPairing);
  ASSERT_TRUE(model->pendingPairing());
  EXPECT_EQ(model->pendingPairing()->requestId, id);
  EXPECT_EQ(view.events, (std::vector<std::string>{"requested"}));
}

TEST_F(HostModelSessionTest, ThePromptGoesWhenThePhoneGivesUpOrItsTimeRunsOut) {
  makeModel();
  auto phone = connect();
  ASSERT_TRUE(model->pairingRequest());
  phone->close();
  sched.runUntilIdle();
  EXPECT_FALSE(model->pairingRequest());
  EXPECT_EQ(view.events.back(), "withdrawn Alice's Phone");

  auto waiting = connect();
  ASSERT_TRUE(model->pairingRequest());
  sched.advance(74.0);
  EXPECT_TRUE(model->pairingRequest());
  sched.advance(1.5);
  EXPECT_FALSE(model->pairingRequest());
  EXPECT_EQ(waiting->failure(), HandshakeFailureReason::timedOut);
  EXPECT_EQ(view.events.back(), "withdrawn Alice's Phone");
}

TEST_F(HostModelSessionTest, ShuttingDownDeniesTheOpenRequest) {
  makeModel();
  auto phone = connect();
  bool done = false;
  model->shutdown([&] { done = true; });
  sched.runUntilIdle();
  EXPECT_TRUE(done);
  EXPECT_EQ(phone->failure(), HandshakeFailureReason::denied);
}

TEST_F(HostModelSessionTest, TheShortcutEndsOnlyALiveSession) {
  makeModel();
  ASSERT_TRUE(desktop.shortcut->taken());
  desktop.shortcut->press();  // listening only: nothing happens
  sched.runUntilIdle();
  EXPECT_TRUE(std::holds_alternative<StatusReady>(model->status()));

  auto phone = admitStored();
  ASSERT_TRUE(connected());
  desktop.shortcut->press();
  sched.runUntilIdle();
  EXPECT_TRUE(phone->closed());
  EXPECT_FALSE(connected());
}

TEST_F(HostModelSessionTest, AShortcutHeldByAnotherProgramIsANotice) {
  desktop.shortcut->heldBy = "another program already uses Ctrl+Alt+Super+D";
  makeModel();
  EXPECT_EQ(view.notices, (std::vector<std::string>{*desktop.shortcut->heldBy}));
}

TEST_F(HostModelSessionTest, SwitchingUsersEndsALiveSessionWithTheReason) {
  makeModel();
  desktop.session->setActive(false);  // listening only: nothing happens
  sched.runUntilIdle();
  EXPECT_TRUE(std::holds_alternative<StatusReady>(model->status()));
  desktop.session->setActive(true);

  auto phone = admitStored();
  desktop.session->setActive(true);  // coming back to this session ends nothing
  sched.runUntilIdle();
  EXPECT_TRUE(connected());
  desktop.session->setActive(false);
  sched.runUntilIdle();
  EXPECT_TRUE(phone->closed());
  auto notices = phone->notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].message, "Someone switched users on your Mac, so the session ended.");
}

TEST_F(HostModelSessionTest, RemovingTheConnectedDeviceEndsItsSession) {
  makeModel();
  auto phone = admitStored();
  ASSERT_EQ(model->pairedDevices().size(), 1u);
  model->removeDevice(model->pairedDevices()[0].id);
  sched.runUntilIdle();
  EXPECT_TRUE(phone->closed());
  EXPECT_TRUE(model->pairedDevices().empty());
}

TEST_F(HostModelSessionTest, MissingPermissionsOpenOnboardingAndPollingSeesThemGranted) {
  desktop.access->state.inputInjection = false;
  makeModel();
  EXPECT_EQ(view.onboardings, 1);
  EXPECT_FALSE(model->hasAccessibility());
  EXPECT_TRUE(model->needsSetup());

  model->setPermissionPolling(true);
  desktop.access->state.inputInjection = true;
  sched.advance(1.1);
  EXPECT_TRUE(model->hasAccessibility());
  EXPECT_FALSE(model->needsSetup());

  // Polling off: a change is seen only at the next refresh.
  model->setPermissionPolling(false);
  desktop.access->state.inputInjection = false;
  int checks = desktop.access->checks;
  sched.advance(5);
  EXPECT_EQ(desktop.access->checks, checks);
  EXPECT_TRUE(model->hasAccessibility());
  model->refresh();
  EXPECT_FALSE(model->hasAccessibility());
}

TEST_F(HostModelSessionTest, TheAccessibilityBusStepSwitchesItOn) {
  desktop.access->state.accessibilityBus = false;
  makeModel();
  EXPECT_EQ(view.onboardings, 1);
  EXPECT_TRUE(model->needsSetup());
  desktop.access->canEnable = false;
  EXPECT_FALSE(model->enableAccessibilityBus());
  EXPECT_EQ(view.notices.size(), 1u);
  EXPECT_FALSE(model->accessibilityBus());
  desktop.access->canEnable = true;
  EXPECT_TRUE(model->enableAccessibilityBus());
  EXPECT_TRUE(model->accessibilityBus());
  EXPECT_FALSE(model->needsSetup());
}

TEST_F(HostModelSessionTest, WithBothPermissionsNoOnboarding) {
  makeModel();
  EXPECT_EQ(view.onboardings, 0);
}

TEST_F(HostModelSessionTest, TheTrayIconFollowsCameraThenSession) {
  struct Case {
    HostStatus status;
    std::optional<std::string> viewer;
    TrayIcon icon;
  };
  for (const auto& c : {Case{StatusReady{}, std::nullopt, TrayIcon::idle},
                        Case{StatusStarting{}, std::nullopt, TrayIcon::idle},
                        Case{StatusFailed{"x"}, std::nullopt, TrayIcon::idle},
                        Case{StatusConnected{"P"}, std::nullopt, TrayIcon::connected},
                        Case{StatusConnected{"P"}, "Alice", TrayIcon::camera},
                        Case{StatusReady{}, "Alice", TrayIcon::camera}}) {
    EXPECT_EQ(trayIconFor(c.status, c.viewer), c.icon);
  }
  makeModel();
  EXPECT_EQ(model->trayIcon(), TrayIcon::idle);
  auto phone = admitStored();
  EXPECT_EQ(model->trayIcon(), TrayIcon::connected);
}

TEST_F(HostModelSessionTest, ShowAsksTheViewsForThePanel) {
  makeModel();
  ControlRequest show{ControlCommand::show, {}, {}, {}, {}};
  EXPECT_TRUE(handleControlRequest(show, *model).ok);
  EXPECT_EQ(view.panels, 1);
  view.hasPanel = false;  // the console alone has no panel to show
  EXPECT_FALSE(handleControlRequest(show, *model).ok);
}

}  // namespace
}  // namespace tavlio
