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
  // Reach from anywhere: the rendezvous service, the STUN server used when its ICE configuration
  // cannot be fetched, and a CA file trusted besides the system's (a self-hosted service).
  static constexpr const char* kRendezvousURL = "rendezvousURL";
  static constexpr const char* kStunServer = "stunServer";
  static constexpr const char* kRendezvousCAFile = "rendezvousCAFile";
  // The only local addresses ICE gathers candidates on, separated by commas or spaces (empty:
  // every interface). Naming "127.0.0.1" lets a phone on this same computer connect over WebRTC.
  static constexpr const char* kIceLocalAddresses = "iceLocalAddresses";
  static constexpr const char* kDefaultRendezvousURL = "https://REPLACE_rendezvous.invalid";
  static constexpr const char* kDefaultStunServer = "stun:stun.cloudflare.com:3478";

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
  // The rendezvous base URL; one containing "REPLACE_" means no service is configured.
  std::string rendezvousURL() const;
  std::string stunServer() const;
  // Empty: only the system's CAs.
  std::string rendezvousCAFile() const;
  std::vector<std::string> iceLocalAddresses() const;
  // "hostID", made and stored on first use.
  std::string hostID() const;
  // "pairedDevices.v2", through the device store's rules.
  std::vector<PairedDevice> pairedDevices() const;

 private:
  bool readBool(const char* key, bool fallback) const;
  std::shared_ptr<DefaultsStore> defaults_;
};

}  // namespace tavlio
