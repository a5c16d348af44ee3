// The application model on the simulated desktop and virtual time, with the server tests' phone:
// a recording view, the simulated login item, shortcut and login session, and counters for the
// hooks into other features.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/host_model.h"
#include "base/sim_scheduler.h"
#include "base/wall_clock.h"
#include "platform/sim/sim_desktop_environment.h"
#include "server/paired_device_store.h"
#include "test_phone.h"

namespace tavlio {

// Builds a HostModel on a simulated desktop and records what it does to the outside: the view logs
// the model's calls, and the hooks write into counters and lists on the fixture. A test sets flags
// and desktop state first, then calls makeModel, which turns them into HostModelParts, attaches
// the view and normally starts the model. Phones then join through connect or admitStored. All
// queues come from one scheduler, so queued work moves when the test or a helper runs it.
struct RecordingView : HostModelView {
  void modelChanged() override { ++changes; }
  void pairingRequested() override { events.push_back("requested"); }
  void pairingAnswered(const std::string& name, bool approved) override {
    events.push_back(std::string(approved ? "approved " : "denied ") + name);
  }
  void pairingWithdrawn(const std::string& name) override { events.push_back("withdrawn " + name); }
  // The request is counted even when hasPanel is false; the return value tells the model whether a
  // panel was there to show.
  bool showPanel() override {
    ++panels;
    return hasPanel;
  }
  void showOnboarding() override { ++onboardings; }
  void notice(const std::string& text) override { notices.push_back(text); }

  int changes = 0;
  int panels = 0;
  int onboardings = 0;
  bool hasPanel = true;
  std::vector<std::string> events;
  std::vector<std::string> notices;
};

// The flags and cameraRefusal decide which hooks exist, and makeModel looks at them once;
// switching a flag afterwards has no effect on a model already built.
class HostModelFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    // The model is null if the test never built one. The view is detached before the reset, and
    // the final idle run lets work still queued finish while the fixture's members exist.
    if (model)
      model->removeView(&view);
    model.reset();
    sched.runUntilIdle();
  }

  // Builds the model (reading the store as it is now); start() runs the start-up sequence.
  void makeModel(bool start = true) {
    HostModelParts parts;
    parts.mainQueue = mainQueue;
    parts.netQueue = netQueue;
    parts.server.defaults = desktop.defaults;
    parts.server.keychain = desktop.keychainStore;
    parts.server.wallClock = std::make_shared<FixedWallClock>(1.8e9);
    parts.server.network = desktop.network;
    parts.server.platform = desktop.platform;
    parts.server.dnsSd = desktop.dnsSd;
    parts.loginItem = desktop.login;
    parts.shortcut = desktop.shortcut;
    parts.sessionActivity = desktop.session;
    parts.permissions = desktop.access;
    // A feature is made absent by leaving its hook unset, which is what the model goes by when it
    // answers that the host lacks it.
    if (withStayAvailable)
      parts.applyStayAvailable = [this](StayAvailable v) { applied.push_back(v); };
    if (withLid)
      parts.lid = LidControl{[this] { return lidFlag; },
                             [this](bool v) {
                               lidFlag = v;
                               ++lidSets;
                             },
                             [] { return std::string("on while the phone needs it"); }};
    // Installed whatever withCamera says. It returns the member at the time of the call, so a test
    // can change camera later.
    parts.cameraAccess = [this] {
      ++cameraChecks;
      return camera;
    };
    // Whether the hook exists is settled here, but its text is read at each call. The optional
    // must therefore keep holding a value for as long as the model may ask.
    if (cameraRefusal)
      parts.cameraAccessRefusal = [this] {
        ++cameraChecks;
        return *cameraRefusal;
      };
    if (withCamera)
      parts.stopCameraViewing = [this] { ++cameraStops; };
    if (withDisallow)
      parts.cameraViewingDisallowed = [this] { ++cameraDisallows; };
    if (withWeb) {
      parts.server.web = desktop.web;
      parts.networkChanges = desktop.changes;
    }
    if (withRelaunch) {
      parts.relaunchAfterExit = [this] { restartSteps.push_back("relaunch arranged"); };
      parts.stop = [this] { restartSteps.push_back("stopped"); };
    }
    model = HostModel::create(std::move(parts));
    // Attached before start() so that notices and onboarding raised during start-up are recorded.
    model->addView(&view);
    if (start) {
      model->start();
      sched.runUntilIdle();
    }
  }

  // Returns once the handshake has gone as far as it can without help: an unknown phone is then
  // waiting for its pairing answer, a stored one is admitted.
  std::unique_ptr<TestPhone> connect(TestPhoneOptions options = {},
                                     std::optional<SigningKey> identity = std::nullopt) {
    auto c = desktop.network->connect(phoneQueue);
    EXPECT_TRUE(c.has_value());
    links.push_back(c->link);
    auto phone = std::make_unique<TestPhone>(std::move(c->phoneEnd), phoneQueue, std::move(options),
                                             identity);
    phone->start();
    sched.runUntilIdle();
    return phone;
  }

  // A stored phone, admitted: the session is live.
  std::unique_ptr<TestPhone> admitStored() {
    // The same key and device ID go into the store and into the phone, which is why it is
    // authorized without a pairing prompt.
    SigningKey key = SigningKey::generate();
    PairedDeviceStore(desktop.defaults)
        .upsert(PairedDevice{"PHONE-S", "Stored", key.publicKey(), 50, 100});
    TestPhoneOptions options;
    options.deviceID = "PHONE-S";
    options.deviceName = "Stored Phone";
    auto phone = connect(options, key);
    EXPECT_TRUE(phone->authorized());
    return phone;
  }

  bool connected() const { return std::holds_alternative<StatusConnected>(model->status()); }

  // Declared ahead of the queues because their initializers call it, and members are initialized
  // in declaration order.
  SimScheduler sched;
  std::shared_ptr<SimQueue> netQueue = sched.makeQueue("kestrow.net");
  std::shared_ptr<SimQueue> mainQueue = sched.makeQueue("main");
  std::shared_ptr<SimQueue> phoneQueue = sched.makeQueue("phone");
  SimDesktopEnvironment desktop;
  std::vector<std::shared_ptr<SimLink>> links;
  RecordingView view;
  std::shared_ptr<HostModel> model;

  std::vector<StayAvailable> applied;
  bool withStayAvailable = true;
  bool withCamera = true;
  bool withDisallow = false;
  std::optional<std::string> cameraRefusal;  // set: the camera's own access check answers
  int cameraDisallows = 0;
  bool withWeb = false;  // the rendezvous client and the network changes
  bool withRelaunch = false;
  // Both restart hooks append to this one list, so a test can check their order as well as that
  // they ran.
  std::vector<std::string> restartSteps;
  bool withLid = true;
  bool lidFlag = false;
  // Counts writes through the lid hook, not reads, so a repeated value that is skipped can be told
  // from one set again.
  int lidSets = 0;
  CameraAccess camera = CameraAccess::authorized;
  // Shared by the access hook and the refusal hook, so it does not tell which of them was asked.
  int cameraChecks = 0;
  int cameraStops = 0;
};

}  // namespace tavlio
