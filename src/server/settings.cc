/*
 * Reads and writes the user settings directly in the defaults store, with no cache in between, so
 * a getter reflects what the store holds at that moment. Booleans go through one helper that
 * supplies the default, and the two enumerations are stored by name and turned back by a shared
 * template. The text settings treat an empty value like a missing one where a default exists.
 */
#include "server/settings.h"

#include "platform/defaults_store.h"

namespace tavlio {
namespace {

// Relies on the enumerators having the values 0, 1 and 2 in declared order: for LockPolicy,
// "never" gives E(2), which is LockPolicy::never. Reordering either enumeration would silently
// change what stored names mean.
template <typename E>
E fromStored(std::string_view stored, std::string_view second, std::string_view third) {
  if (stored == third)
    return E(2);
  if (stored == second)
    return E(1);
  return E(0);
}

}  // namespace

// These names are what gets stored, and lockPolicyFromStored compares against the same spellings.
// Changing one here alone would make a saved choice read back as whenAway.
std::string_view lockPolicyName(LockPolicy policy) {
  switch (policy) {
    case LockPolicy::whenAway:
      return "whenAway";
    case LockPolicy::always:
      return "always";
    case LockPolicy::never:
      return "never";
  }
  // Reached only by a value outside the enumerators; it falls back to the same case as an unknown
  // stored name.
  return "whenAway";
}

std::string_view stayAvailableName(StayAvailable value) {
  switch (value) {
    case StayAvailable::onPower:
      return "onPower";
    case StayAvailable::always:
      return "always";
    case StayAvailable::never:
      return "never";
  }
  return "onPower";
}

LockPolicy lockPolicyFromStored(std::string_view stored) {
  return fromStored<LockPolicy>(stored, "always", "never");
}

StayAvailable stayAvailableFromStored(std::string_view stored) {
  return fromStored<StayAvailable>(stored, "always", "never");
}

Settings::Settings(std::shared_ptr<DefaultsStore> defaults) : defaults_(std::move(defaults)) {}

bool Settings::readBool(const char* key, bool fallback) const {
  // The fallback replaces only a missing value; a stored false stays false even where the default
  // is true.
  return defaults_->getBool(key).value_or(fallback);
}

bool Settings::acceptNewDevices() const {
  return readBool(kAcceptNewDevices, true);
}
void Settings::setAcceptNewDevices(bool value) {
  defaults_->setBool(kAcceptNewDevices, value);
}

LockPolicy Settings::lockPolicy() const {
  return lockPolicyFromStored(defaults_->getString(kLockPolicy).value_or(""));
}
void Settings::setLockPolicy(LockPolicy value) {
  defaults_->setString(kLockPolicy, lockPolicyName(value));
}

bool Settings::silenceMac() const {
  return readBool(kSilenceMac, true);
}
void Settings::setSilenceMac(bool value) {
  defaults_->setBool(kSilenceMac, value);
}

bool Settings::connectFromAnywhere() const {
  return readBool(kConnectFromAnywhere, true);
}
void Settings::setConnectFromAnywhere(bool value) {
  defaults_->setBool(kConnectFromAnywhere, value);
}

StayAvailable Settings::stayAvailable() const {
  return stayAvailableFromStored(defaults_->getString(kStayAvailable).value_or(""));
}
void Settings::setStayAvailable(StayAvailable value) {
  defaults_->setString(kStayAvailable, stayAvailableName(value));
}

bool Settings::allowCameraViewing() const {
  // Off until the user turns it on, unlike most of the permissions and behaviours above.
  return readBool(kAllowCameraViewing, false);
}
void Settings::setAllowCameraViewing(bool value) {
  defaults_->setBool(kAllowCameraViewing, value);
}

bool Settings::notifyOnConnect() const {
  return readBool(kNotifyOnConnect, true);
}
void Settings::setNotifyOnConnect(bool value) {
  defaults_->setBool(kNotifyOnConnect, value);
}

bool Settings::didOfferLoginItem() const {
  return readBool(kDidOfferLoginItem, false);
}
void Settings::setDidOfferLoginItem(bool value) {
  defaults_->setBool(kDidOfferLoginItem, value);
}

bool Settings::lidMode() const {
  return readBool(kLidMode, false);
}
void Settings::setLidMode(bool value) {
  defaults_->setBool(kLidMode, value);
}

std::string Settings::rendezvousURL() const {
  auto v = defaults_->getString(kRendezvousURL);
  // An empty stored text counts as not set, so clearing the field brings the default back.
  return v && !v->empty() ? *v : kDefaultRendezvousURL;
}

std::string Settings::stunServer() const {
  auto v = defaults_->getString(kStunServer);
  return v && !v->empty() ? *v : kDefaultStunServer;
}

std::string Settings::rendezvousCAFile() const {
  return defaults_->getString(kRendezvousCAFile).value_or("");
}

std::vector<std::string> Settings::iceLocalAddresses() const {
  std::vector<std::string> out;
  std::string text = defaults_->getString(kIceLocalAddresses).value_or("");
  std::string word;
  // The added comma flushes the last word, and empty words are skipped. For "a, b" the comma
  // stores a, the space finds nothing to store, and the added comma stores b.
  for (char c : text + ",") {
    if (c == ',' || c == ' ') {
      if (!word.empty())
        out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

std::string Settings::hostID() const {
  // Although this getter is const, it can write to the store, as a missing ID is made and saved.
  return loadHostID(*defaults_);
}

std::vector<PairedDevice> Settings::pairedDevices() const {
  return PairedDeviceStore(defaults_).all();
}

}  // namespace tavlio
