// Settings: typed access to the user settings in the DefaultsStore, each with its fixed default
// when absent or of the wrong type; every setter writes through at once. Thread-safe as far as
// the store is (it holds no state of its own).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/paired_device_store.h"

namespace tavlio {

class DefaultsStore;

enum class LockPolicy { whenAway, always, never };
enum class StayAvailable { onPower, always, never };

std::string_view lockPolicyName(LockPolicy policy);
std::string_view stayAvailableName(StayAvailable value);
// Stored enumerations: the third case name gives the third case, the second the second, and
// anything else (the first name, nothing, an unknown string) the first case.
LockPolicy lockPolicyFromStored(std::string_view stored);
StayAvailable stayAvailableFromStored(std::string_view stored);

class Settings {
 public:
  static constexpr const char* kAcceptNewDevices = "acceptNewDevices";
  static constexpr const char* kLockPolicy = "lockPolicy";
  static constexpr const char* kSilenceMac = "silenceMac";
  static constexpr const char* kConnectFromAnywhere = "connectFromAnywhere";
  static constexpr const char* kStayAvailable = "stayAvailable";
  static constexpr const char* kAllowCameraViewing = "allowCameraViewing";
  static constexpr const char* kNotifyOnConnect = "notifyOnConnect";
  static constexpr const char* kDidOfferLoginItem = "didOfferLoginItem";
  static constexpr const char* kLidMode = "lidMode.v2";
  static constexpr const char* kHostID = "hostID";

  explicit Settings(std::shared_ptr<DefaultsStore> defaults);

  bool acceptNewDevices() const;
  void setAcceptNewDevices(bool value);
  LockPolicy lockPolicy() const;
  void setLockPolicy(LockPolicy value);
  bool silenceMac() const;
  void setSilenceMac(bool value);
  bool connectFromAnywhere() const;
  void setConnectFromAnywhere(bool value);
  StayAvailable stayAvailable() const;
  void setStayAvailable(StayAvailable value);
  bool allowCameraViewing() const;
  void setAllowCameraViewing(bool value);
  bool notifyOnConnect() const;
  void setNotifyOnConnect(bool value);
  bool didOfferLoginItem() const;
  void setDidOfferLoginItem(bool value);
  bool lidMode() const;
  void setLidMode(bool value);
  // "hostID", made and stored on first use.
  std::string hostID() const;
  // "pairedDevices.v2", through the device store's rules.
  std::vector<PairedDevice> pairedDevices() const;

 private:
  bool readBool(const char* key, bool fallback) const;
  std::shared_ptr<DefaultsStore> defaults_;
};

}  // namespace tavlio
