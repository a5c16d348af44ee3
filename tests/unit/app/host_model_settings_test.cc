// The application model's settings: each field's stored key, its default when absent or stored
// with the wrong type, and what a write does (the store, the server, the power policy, the
// lid-closed controller, the camera permission, the login item).
#include <functional>
#include <string>

#include "host_model_fixture.h"
#include "platform/sim/memory_defaults_store.h"

namespace tavlio {
namespace {

struct SettingCase {
  const char* key;
  // The field as text ("true", "onPower", ...).
  std::function<std::string(HostModel&)> read;
  std::string fallback;  // when absent or of the wrong type
  // Stores a value other than the default, and the field it must give.
  std::function<void(DefaultsStore&)> storeOther;
  std::string other;
  // Stores a value of the wrong type for the key.
  std::function<void(DefaultsStore&)> storeWrongType;
  // Writes the other value through the model.
  std::function<void(HostModel&)> write;
};

std::string text(bool b) {
  return b ? "true" : "false";
}

std::vector<SettingCase> settingCases() {
  auto str = [](const char* key, const char* value) {
    return [key, value](DefaultsStore& d) { d.setString(key, value); };
  };
  auto boolean = [](const char* key, bool value) {
    return [key, value](DefaultsStore& d) { d.setBool(key, value); };
  };
  return {
      {"acceptNewDevices", [](HostModel& m) { return text(m.acceptNewDevices()); }, "true",
       boolean("acceptNewDevices", false), "false", str("acceptNewDevices", "no"),
       [](HostModel& m) { m.setAcceptNewDevices(false); }},
      {"lockPolicy", [](HostModel& m) { return std::string(lockPolicyName(m.lockPolicy())); },
       "whenAway", str("lockPolicy", "never"), "never", boolean("lockPolicy", true),
       [](HostModel& m) { m.setLockPolicy(LockPolicy::never); }},
      {"silenceMac", [](HostModel& m) { return text(m.silenceMac()); }, "true",
       boolean("silenceMac", false), "false", str("silenceMac", "false"),
       [](HostModel& m) { m.setSilenceMac(false); }},
      {"connectFromAnywhere", [](HostModel& m) { return text(m.connectFromAnywhere()); }, "true",
       boolean("connectFromAnywhere", false), "false", str("connectFromAnywhere", ""),
       [](HostModel& m) { m.setConnectFromAnywhere(false); }},
      {"stayAvailable",
       [](HostModel& m) { return std::string(stayAvailableName(m.stayAvailable())); }, "onPower",
       str("stayAvailable", "always"), "always", boolean("stayAvailable", false),
       [](HostModel& m) { m.setStayAvailable(StayAvailable::always); }},
      {"allowCameraViewing", [](HostModel& m) { return text(m.allowCameraViewing()); }, "false",
       boolean("allowCameraViewing", true), "true", str("allowCameraViewing", "true"),
       [](HostModel& m) { m.setAllowCameraViewing(true); }},
      {"notifyOnConnect", [](HostModel& m) { return text(m.notifyOnConnect()); }, "true",
       boolean("notifyOnConnect", false), "false", str("notifyOnConnect", "off"),
       [](HostModel& m) { m.setNotifyOnConnect(false); }},
  };
}

// What the store holds under the key, as text.
std::string stored(DefaultsStore& d, const char* key) {
  if (auto b = d.getBool(key))
    return text(*b);
  if (auto s = d.getString(key))
    return *s;
  return "(absent)";
}

class HostModelSettingsTest : public HostModelFixture {};

TEST_F(HostModelSettingsTest, EachSettingHasItsKeyDefaultAndWrite) {
  for (const auto& c : settingCases()) {
    SCOPED_TRACE(c.key);
    struct Variant {
      const char* what;
      std::function<void(DefaultsStore&)> store;
      std::string expected;
    };
    for (const auto& v : {Variant{"absent", nullptr, c.fallback},
                          Variant{"wrong type", c.storeWrongType, c.fallback},
                          Variant{"stored", c.storeOther, c.other}}) {
      SCOPED_TRACE(v.what);
      desktop.defaults = std::make_shared<MemoryDefaultsStore>();
      if (v.store)
        v.store(*desktop.defaults);
      makeModel(/*start=*/false);
      EXPECT_EQ(c.read(*model), v.expected);
      TearDown();
    }
    // A write lands under the key and reads back from a model made afterwards.
    desktop.defaults = std::make_shared<MemoryDefaultsStore>();
    makeModel(false);
    c.write(*model);
    EXPECT_EQ(c.read(*model), c.other);
    EXPECT_EQ(stored(*desktop.defaults, c.key), c.other);
    TearDown();
    makeModel(false);
    EXPECT_EQ(c.read(*model), c.other);
    TearDown();
  }
}

TEST_F(HostModelSettingsTest, StoredEnumerationsMatchTheirCaseNamesOnly) {
  struct Case {
    const char* stayAvailable;
    const char* lockPolicy;
    StayAvailable stay;
    LockPolicy lock;
  };
  for (const auto& c : {Case{"always", "never", StayAvailable::always, LockPolicy::never},
                        Case{"never", "always", StayAvailable::never, LockPolicy::always},
                        Case{"Always", "NEVER", StayAvailable::onPower, LockPolicy::whenAway},
                        Case{"sometimes", "", StayAvailable::onPower, LockPolicy::whenAway}}) {
    SCOPED_TRACE(std::string(c.stayAvailable) + "/" + c.lockPolicy);
    desktop.defaults = std::make_shared<MemoryDefaultsStore>();
    desktop.defaults->setString("stayAvailable", c.stayAvailable);
    desktop.defaults->setString("lockPolicy", c.lockPolicy);
    makeModel(false);
    EXPECT_EQ(model->stayAvailable(), c.stay);
    EXPECT_EQ(model->lockPolicy(), c.lock);
    TearDown();
  }
}

// The server reads the stored value: a new phone is refused once the switch is off, without a
// prompt.
TEST_F(HostModelSettingsTest, RefusingNewDevicesReachesTheServer) {
  makeModel();
  model->setAcceptNewDevices(false);
  sched.runUntilIdle();
  auto phone = connect();
  EXPECT_EQ(phone->failure(), HandshakeFailureReason::notAcceptingNewDevices);
  EXPECT_FALSE(model->pairingRequest());
  EXPECT_TRUE(view.events.empty());
}

TEST_F(HostModelSettingsTest, StayAvailableIsAppliedAtStartAndOnEachWrite) {
  desktop.defaults->setString("stayAvailable", "never");
  makeModel();
  model->setStayAvailable(StayAvailable::always);
  EXPECT_EQ(applied, (std::vector<StayAvailable>{StayAvailable::never, StayAvailable::always}));
}

TEST_F(HostModelSettingsTest, LidModeFollowsTheControllerAndSetsItOnlyWhenItDiffers) {
  lidFlag = true;
  makeModel();
  EXPECT_TRUE(model->lidClosedMode());
  model->setLidClosedMode(true);
  EXPECT_EQ(lidSets, 0);
  model->setLidClosedMode(false);
  EXPECT_EQ(lidSets, 1);
  EXPECT_FALSE(lidFlag);

  // Without a controller the flag is kept under its key.
  TearDown();
  withLid = false;
  makeModel();
  model->setLidClosedMode(true);
  EXPECT_EQ(desktop.defaults->getBool("lidMode.v2"), true);
}

TEST_F(HostModelSettingsTest, CameraViewingNeedsCameraAccess) {
  makeModel();
  // Denied: the switch goes back off, nothing is stored, and the user is told what to change.
  camera = CameraAccess::denied;
  model->setAllowCameraViewing(true);
  EXPECT_FALSE(model->allowCameraViewing());
  EXPECT_EQ(desktop.defaults->getBool("allowCameraViewing"), std::nullopt);
  ASSERT_EQ(view.notices.size(), 1u);
  EXPECT_NE(view.notices[0].find("video"), std::string::npos) << view.notices[0];

  camera = CameraAccess::authorized;
  model->setAllowCameraViewing(true);
  EXPECT_EQ(desktop.defaults->getBool("allowCameraViewing"), true);
  // Once stored, asking again checks nothing.
  int checks = cameraChecks;
  model->setAllowCameraViewing(true);
  EXPECT_EQ(cameraChecks, checks);
  // Off stops any viewing in progress.
  model->setAllowCameraViewing(false);
  EXPECT_EQ(desktop.defaults->getBool("allowCameraViewing"), false);
  EXPECT_EQ(cameraStops, 1);
}

TEST_F(HostModelSettingsTest, FirstLaunchRegistersAtLoginAndLaterLaunchesLeaveItAlone) {
  makeModel();
  EXPECT_EQ(desktop.defaults->getBool("didOfferLoginItem"), true);
  EXPECT_TRUE(desktop.login->enabled);
  EXPECT_TRUE(model->openAtLogin());

  // The user removed the entry meanwhile: the next launch does not put it back.
  TearDown();
  desktop.login->enabled = false;
  int calls = desktop.login->calls;
  makeModel();
  EXPECT_EQ(desktop.login->calls, calls);
  EXPECT_FALSE(model->openAtLogin());
}

TEST_F(HostModelSettingsTest, AFailedLoginRegistrationShowsWhatHolds) {
  desktop.defaults->setBool("didOfferLoginItem", true);
  makeModel();
  desktop.login->failNext = true;
  model->setOpenAtLogin(true);
  EXPECT_FALSE(model->openAtLogin());
  EXPECT_FALSE(desktop.login->enabled);
  EXPECT_TRUE(view.notices.empty());
  model->setOpenAtLogin(true);
  EXPECT_TRUE(desktop.login->enabled);
  model->setOpenAtLogin(false);
  EXPECT_FALSE(desktop.login->enabled);
}

// A console host without a login item never marks the offer as made, so the desktop face still
// makes it on its first launch.
TEST_F(HostModelSettingsTest, WithoutALoginItemTheOfferWaits) {
  desktop.login = nullptr;
  makeModel();
  EXPECT_EQ(desktop.defaults->getBool("didOfferLoginItem"), std::nullopt);
  EXPECT_FALSE(model->openAtLogin());
}

}  // namespace
}  // namespace tavlio
