/*
 * Exercises Settings over a MemoryDefaultsStore that the test also holds. Values are planted in
 * the store with rawSet, without going through Settings, and written values are read straight back
 * from it, so both directions are checked independently. The boolean and enumeration reads run
 * from tables, with a fresh store and Settings for each row so that nothing carries over. A
 * missing, wrongly typed or unknown stored value has to read as the fallback.
 */
#include <gtest/gtest.h>

#include "platform/sim/memory_defaults_store.h"
#include "server/settings.h"

namespace tavlio {
namespace {

using Value = MemoryDefaultsStore::Value;

// The member pointers let one loop cover each getter and setter pair. The key must be the one
// Settings itself uses, because the test also reaches the store directly with it.
struct BoolCase {
  const char* key;
  bool fallback;
  bool (Settings::*read)() const;
  void (Settings::*write)(bool);
};

const BoolCase kBools[] = {
    {"acceptNewDevices", true, &Settings::acceptNewDevices, &Settings::setAcceptNewDevices},
    {"silenceMac", true, &Settings::silenceMac, &Settings::setSilenceMac},
    {"connectFromAnywhere", true, &Settings::connectFromAnywhere,
     &Settings::setConnectFromAnywhere},
    {"allowCameraViewing", false, &Settings::allowCameraViewing, &Settings::setAllowCameraViewing},
    {"notifyOnConnect", true, &Settings::notifyOnConnect, &Settings::setNotifyOnConnect},
    {"didOfferLoginItem", false, &Settings::didOfferLoginItem, &Settings::setDidOfferLoginItem},
    {"lidMode.v2", false, &Settings::lidMode, &Settings::setLidMode},
};

TEST(ServerSettingsTest, BooleansHaveTheirDefaultsAndIgnoreOtherTypes) {
  for (const auto& c : kBools) {
    SCOPED_TRACE(c.key);
    auto defaults = std::make_shared<MemoryDefaultsStore>();
    Settings settings(defaults);
    EXPECT_EQ((settings.*c.read)(), c.fallback);  // absent
    // This tells most where the fallback is false: for allowCameraViewing, a reader that parsed
    // text would return true here.
    defaults->rawSet(c.key, Value{std::string("true")});
    EXPECT_EQ((settings.*c.read)(), c.fallback);  // a string is not a boolean
    defaults->rawSet(c.key, Value{Bytes{1}});
    EXPECT_EQ((settings.*c.read)(), c.fallback);
    (settings.*c.write)(!c.fallback);
    // The opposite of the fallback is written, since writing the fallback could not be told from a
    // write that did nothing.
    EXPECT_EQ((settings.*c.read)(), !c.fallback);
    EXPECT_EQ(defaults->getBool(c.key), !c.fallback);  // written through
  }
}

TEST(ServerSettingsTest, StoredEnumerationsFollowTheOrderRule) {
  struct Case {
    std::optional<Value> stored;
    LockPolicy lock;
    StayAvailable stay;
  };
  const Case cases[] = {
      {std::nullopt, LockPolicy::whenAway, StayAvailable::onPower},
      {Value{std::string("always")}, LockPolicy::always, StayAvailable::always},
      {Value{std::string("never")}, LockPolicy::never, StayAvailable::never},
      {Value{std::string("whenAway")}, LockPolicy::whenAway, StayAvailable::onPower},
      {Value{std::string("onPower")}, LockPolicy::whenAway, StayAvailable::onPower},
      {Value{std::string("NEVER")}, LockPolicy::whenAway, StayAvailable::onPower},
      {Value{std::string("")}, LockPolicy::whenAway, StayAvailable::onPower},
      {Value{true}, LockPolicy::whenAway, StayAvailable::onPower},
  };
  for (const auto& c : cases) {
    auto defaults = std::make_shared<MemoryDefaultsStore>();
    if (c.stored) {
      // One value goes under both keys, so a name that only one enumeration knows is tested as
      // unknown to the other: "onPower" has to leave lockPolicy at whenAway.
      defaults->rawSet("lockPolicy", *c.stored);
      defaults->rawSet("stayAvailable", *c.stored);
    }
    Settings settings(defaults);
    EXPECT_EQ(settings.lockPolicy(), c.lock);
    EXPECT_EQ(settings.stayAvailable(), c.stay);
  }
}

TEST(ServerSettingsTest, EnumerationsAreWrittenAsCaseNames) {
  auto defaults = std::make_shared<MemoryDefaultsStore>();
  Settings settings(defaults);
  // The first value is also the default, so the getString check shows that it is stored explicitly
  // and not left absent.
  for (auto policy : {LockPolicy::whenAway, LockPolicy::always, LockPolicy::never}) {
    settings.setLockPolicy(policy);
    EXPECT_EQ(defaults->getString("lockPolicy"), std::string(lockPolicyName(policy)));
    EXPECT_EQ(settings.lockPolicy(), policy);
  }
  for (auto value : {StayAvailable::onPower, StayAvailable::always, StayAvailable::never}) {
    settings.setStayAvailable(value);
    EXPECT_EQ(defaults->getString("stayAvailable"), std::string(stayAvailableName(value)));
    EXPECT_EQ(settings.stayAvailable(), value);
  }
}

TEST(ServerSettingsTest, HostIdAndDevicesGoThroughTheirStores) {
  auto defaults = std::make_shared<MemoryDefaultsStore>();
  Settings settings(defaults);
  EXPECT_TRUE(settings.pairedDevices().empty());
  std::string id = settings.hostID();
  EXPECT_EQ(settings.hostID(), id);
  defaults->rawSet("hostID", Value{Bytes{1, 2}});  // wrong type: a new one is made
  EXPECT_NE(settings.hostID(), id);
  // The device is added through a separate store object on the same defaults, so Settings must
  // look again and not repeat the empty list it returned above.
  PairedDeviceStore(defaults).upsert(PairedDevice{"A", "n", Bytes(32, 1), 1, 1});
  ASSERT_EQ(settings.pairedDevices().size(), 1u);
}

}  // namespace
}  // namespace tavlio
