// The phones a host lets the service forward: the identity keys of its paired phones, and an
// optional pairing window until which any phone that signs its requests may reach it (the host
// still asks its user to compare the pairing code). Published by the host in a signed request;
// kept on the bus under the room.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "base/result.h"

namespace tavlio::rendezvous {

struct PublishedPhones {
  static constexpr size_t kMaxPhones = 256;
  static constexpr int64_t kMaxPairingWindow = 600;  // seconds ahead of the service's clock

  std::set<std::string> keys;  // URL-safe base64 of 32-byte keys, as in a query's pk
  int64_t pairingUntil = 0;    // seconds since 1970; 0: no window

  // The request body {"phones": [...], "pairingUntil": N}; a window further ahead than
  // kMaxPairingWindow is cut to it. The error says what is wrong with the body.
  static Result<PublishedPhones> fromBody(const std::string& body, int64_t now);
  // What the store keeps (the same form as the body).
  static std::optional<PublishedPhones> fromStored(const std::string& text);
  std::string stored() const;

  bool allows(const std::string& phoneKey, int64_t now) const {
    return keys.count(phoneKey) > 0 || now < pairingUntil;
  }
};

}  // namespace tavlio::rendezvous
