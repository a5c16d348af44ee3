// The control commands of the power side, the camera, the restart and reach from anywhere,
// answered by the application model: each goes through the model's setting (so the panel shows
// what the command did) and its hook into the feature, and a host without the feature says so.
#include <string>

#include "app/control_protocol.h"
#include "host_model_fixture.h"
#include "server/settings.h"

namespace tavlio {
namespace {

// Sends control requests through handleControlRequest to a model built by the fixture, then checks
// the reply against the stored defaults, the fixture's hook counters and the recording view. The
// helpers fill one request each, take the reply, and then run the scheduler until idle, so work
// queued by the command has finished before the expectations look at it. Feature flags and stored
// settings have to be in place before makeModel, because the hooks are chosen and the store is
// read there.
class HostModelCommandsTest : public HostModelFixture {
 protected:
  // Leaving the value out is how a test asks for the current state of lidMode or stayAvailable.
  // The reply is taken before the scheduler runs, so it holds what the command answered at once,
  // not the outcome of queued work.
  ControlReply run(ControlCommand command, std::string value = {}) {
    ControlRequest request;
    request.command = command;
    request.value = std::move(value);
    auto reply = handleControlRequest(request, *model);
    sched.runUntilIdle();
    return reply;
  }
  ControlReply camera(CameraControl action) {
    ControlRequest request;
    request.command = ControlCommand::camera;
    request.cameraAction = action;
    auto reply = handleControlRequest(request, *model);
    sched.runUntilIdle();
    return reply;
  }
  // The action travels in request.action here, while camera() uses request.cameraAction; value
  // stays unset in both.
  ControlReply anywhere(AnywhereAction action) {
    ControlRequest request;
    request.command = ControlCommand::anywhere;
    request.action = action;
    auto reply = handleControlRequest(request, *model);
    sched.runUntilIdle();
    return reply;
  }
  // Call this before makeModel, which reads the store while it builds the model.
  void configureRendezvous() {
    desktop.defaults->setString(Settings::kRendezvousURL, "https://rv.test");
  }
};

TEST_F(HostModelCommandsTest, LidModeSwitchesTheControllerAndTheModelsSwitch) {
  makeModel();
  // Counted from here so that changes reported during start-up do not satisfy the check below.
  int changes = view.changes;
  auto reply = run(ControlCommand::lidMode, "on");
  EXPECT_TRUE(reply.ok);
  // This text comes from the third function of the fixture's LidControl, so the reply carries the
  // feature's own status wording.
  EXPECT_EQ(reply.text, "on while the phone needs it");
  EXPECT_TRUE(lidFlag);
  EXPECT_TRUE(model->lidClosedMode());
  EXPECT_GT(view.changes, changes) << "the panel is told";
  // Asking only reads; the same value again sets nothing.
  EXPECT_TRUE(run(ControlCommand::lidMode).ok);
  EXPECT_TRUE(run(ControlCommand::lidMode, "on").ok);
  // Three commands have run, but just the first wrote: the query and the repeated "on" leave the
  // count at 1.
  EXPECT_EQ(lidSets, 1);
  EXPECT_TRUE(run(ControlCommand::lidMode, "off").ok);
  EXPECT_FALSE(lidFlag);
  EXPECT_FALSE(model->lidClosedMode());
}

TEST_F(HostModelCommandsTest, StayAvailableIsStoredAppliedAndShown) {
  makeModel();
  auto reply = run(ControlCommand::stayAvailable, "always");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "stay available: always");
  EXPECT_EQ(model->stayAvailable(), StayAvailable::always);
  EXPECT_EQ(desktop.defaults->getString("stayAvailable"), "always");
  // The first entry was applied while the model was built and started with nothing stored, the
  // second by the command. The hook thus hears the default as well as later changes.
  EXPECT_EQ(applied, (std::vector<StayAvailable>{StayAvailable::onPower, StayAvailable::always}));
  EXPECT_EQ(run(ControlCommand::stayAvailable).text, "stay available: always");
  EXPECT_EQ(applied.size(), 2u) << "asking applies nothing";
}

TEST_F(HostModelCommandsTest, AHostWithoutTheFeatureSaysSo) {
  withLid = false;
  withStayAvailable = false;
  // The fixture still supplies cameraAccess in this case; what goes missing is the
  // stopCameraViewing hook.
  withCamera = false;
  makeModel();
  struct Case {
    ControlReply reply;
    const char* error;
  };
  // All six commands run while this list is built, before the first pass of the loop, so the loop
  // merely compares replies already collected. Relaunch and anywhere need no flag cleared, as the
  // fixture leaves both off by default.
  for (const auto& c :
       {Case{run(ControlCommand::lidMode, "on"),
             "this host has no lid-closed mode (no power status on this desktop)"},
        Case{run(ControlCommand::stayAvailable, "never"),
             "this host cannot keep the computer awake on this desktop"},
        Case{run(ControlCommand::relaunch), "this host cannot restart itself"},
        Case{run(ControlCommand::testHang, "1"), "unknown command"},
        Case{camera(CameraControl::allow), "this host has no camera"},
        Case{anywhere(AnywhereAction::status), "this host cannot connect from anywhere"}}) {
    SCOPED_TRACE(c.error);
    EXPECT_FALSE(c.reply.ok);
    EXPECT_EQ(c.reply.text, c.error);
  }
  // A refused command must leave the store untouched: nullopt means the key was never written,
  // which differs from a stored false.
  EXPECT_EQ(desktop.defaults->getBool("lidMode.v2"), std::nullopt);
  EXPECT_EQ(desktop.defaults->getString("stayAvailable"), std::nullopt);
  EXPECT_EQ(desktop.defaults->getBool("allowCameraViewing"), std::nullopt);
  EXPECT_FALSE(model->anywhereAvailable());
}

TEST_F(HostModelCommandsTest, CameraAllowTakesTheCamerasReasonAndDenyDisallows) {
  withDisallow = true;
  // Set before makeModel, which installs the refusal hook only if this optional holds a value.
  cameraRefusal = "this user is not in the \u201cvideo\u201d group";
  makeModel();
  // Refused: nothing stored, the reason in the reply, the panel's switch stays off.
  auto refused = camera(CameraControl::allow);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "camera viewing stays off: " + *cameraRefusal);
  EXPECT_EQ(desktop.defaults->getBool("allowCameraViewing"), std::nullopt);
  EXPECT_FALSE(model->allowCameraViewing());
  // The panel's switch gives the same reason.
  model->setAllowCameraViewing(true);
  // An assertion that stops the test, since calling back() on an empty vector is undefined.
  ASSERT_FALSE(view.notices.empty());
  EXPECT_NE(view.notices.back().find(*cameraRefusal), std::string::npos) << view.notices.back();

  *cameraRefusal = "";
  // The hook reads cameraRefusal on every call, so the new value counts without building the model
  // again.
  EXPECT_TRUE(camera(CameraControl::allow).ok);
  EXPECT_TRUE(model->allowCameraViewing());
  EXPECT_EQ(desktop.defaults->getBool("allowCameraViewing"), true);
  // stop ends the viewing only; deny turns viewing off, which the camera hears as such.
  EXPECT_TRUE(camera(CameraControl::stop).ok);
  EXPECT_EQ(cameraStops, 1);
  EXPECT_EQ(cameraDisallows, 0);
  EXPECT_TRUE(model->allowCameraViewing());
  EXPECT_TRUE(camera(CameraControl::deny).ok);
  EXPECT_EQ(cameraDisallows, 1);
  // Still 1, from the stop command above: with the disallow hook present, deny reports through it
  // and does not call the stop hook too.
  EXPECT_EQ(cameraStops, 1);
  EXPECT_FALSE(model->allowCameraViewing());
  EXPECT_EQ(desktop.defaults->getBool("allowCameraViewing"), false);
  // Denying again changes nothing.
  EXPECT_TRUE(camera(CameraControl::deny).ok);
  EXPECT_EQ(cameraDisallows, 1);
}

TEST_F(HostModelCommandsTest, RelaunchArrangesTheCopyThenStopsAfterTheReply) {
  withRelaunch = true;
  makeModel();
  // Built by hand because run() would drain the scheduler, and "stopped" would already be in the
  // list at the first check. The two checks show that the copy is arranged during the call and the
  // stop is queued until after the reply exists.
  ControlRequest request;
  request.command = ControlCommand::relaunch;
  auto reply = handleControlRequest(request, *model);
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(restartSteps, (std::vector<std::string>{"relaunch arranged"}));
  sched.runUntilIdle();
  EXPECT_EQ(restartSteps, (std::vector<std::string>{"relaunch arranged", "stopped"}));
  ASSERT_FALSE(view.notices.empty());
  EXPECT_EQ(view.notices.back(), "restarting on request");
}

// The command and the panel's switch are one setting: both reach the coordinator, and the
// model mirrors what the coordinator says.
TEST_F(HostModelCommandsTest, ReachFromAnywhereGoesThroughTheServersCoordinator) {
  withWeb = true;
  configureRendezvous();
  makeModel();
  EXPECT_TRUE(model->anywhereAvailable());
  // The stored https address is reached as a wss socket under /v1/room/.
  auto sockets = desktop.web->socketsTo("wss://rv.test/v1/room/");
  ASSERT_EQ(sockets.size(), 1u);
  sockets[0]->open();
  sched.runUntilIdle();
  // Online follows the socket opening, so the open() above and the idle run have to come first.
  EXPECT_TRUE(model->isOnlineAnywhere());
  EXPECT_TRUE(model->shownAnywhere().configured);

  auto off = anywhere(AnywhereAction::off);
  EXPECT_TRUE(off.ok);
  EXPECT_EQ(off.text, "connecting from anywhere is off");
  EXPECT_FALSE(model->connectFromAnywhere());
  EXPECT_FALSE(model->isOnlineAnywhere());
  EXPECT_FALSE(model->shownAnywhere().enabled);
  EXPECT_EQ(desktop.defaults->getBool("connectFromAnywhere"), false);
  // A nudge is refused while the setting is off.
  EXPECT_FALSE(anywhere(AnywhereAction::nudge).ok);

  // The panel's switch.
  model->setConnectFromAnywhere(true);
  sched.runUntilIdle();
  // The list keeps the earlier socket: one from start-up plus one from switching back on makes 2.
  EXPECT_EQ(desktop.web->socketsTo("wss://rv.test/v1/room/").size(), 2u);
  EXPECT_TRUE(model->shownAnywhere().enabled);
  EXPECT_EQ(desktop.defaults->getBool("connectFromAnywhere"), true);
  // rfind from position 0 is a prefix test; the rest of the status text is left unchecked.
  EXPECT_EQ(anywhere(AnywhereAction::status).text.rfind("connect from anywhere: ", 0), 0u);
}

TEST_F(HostModelCommandsTest, NetworkAndWakeChangesNudgeTheCoordinator) {
  withWeb = true;
  configureRendezvous();
  makeModel();
  for (auto change : {NetworkChanges::Change::network, NetworkChanges::Change::wake}) {
    // Counted before the clock moves, so the expected made + 1 also shows that the six seconds
    // alone add no further attempt.
    size_t made = desktop.web->sockets.size();
    sched.advance(6);  // past the coordinator's own pause between attempts
    desktop.changes->fire(change);
    sched.runUntilIdle();
    EXPECT_EQ(desktop.web->sockets.size(), made + 1);
  }
  // Stopped with the model: a change afterwards nudges nothing.
  model->shutdown([] {});
  sched.runUntilIdle();
  // The model object still exists here, so it is shutdown, not destruction, that ends the
  // watching.
  EXPECT_FALSE(desktop.changes->queue);
}

}  // namespace
}  // namespace tavlio
