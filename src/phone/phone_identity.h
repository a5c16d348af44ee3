// PhoneIdentity: who this phone is to a host: a stable deviceID (UUID text), the name shown to
// the Mac user and the Ed25519 identity key. Kept in one JSON file of mode 0600, created on first
// use; a file that exists but cannot be read is an error, never silently replaced.
// Plain value; loading touches only the given path.
#pragma once

#include <string>

#include "base/result.h"
#include "protocol/secure_channel.h"

namespace tavlio {

struct PhoneIdentity {
  std::string deviceID;
  std::string deviceName;
  SigningKey key;

  // Loads the identity at `path`, or creates one named `newName` when there is no file yet.
  // `created` tells which happened.
  static Result<PhoneIdentity> loadOrCreate(const std::string& path,
                                            const std::string& newName,
                                            bool* created = nullptr);
  // Parses the file's text ({"deviceID", "deviceName", "privateKey"}).
  static Result<PhoneIdentity> parse(const std::string& text);
  std::string serialize() const;
};

// $XDG_CONFIG_HOME/tavlio-phone/identity.json, else ~/.config/tavlio-phone/identity.json.
std::string defaultIdentityPath();

}  // namespace tavlio
