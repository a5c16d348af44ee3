// Keychain: a per-user secret store of generic-password items addressed by service and account.
// Values are secrets: implementations never log or print them. Thread-safe.
#pragma once

#include <optional>
#include <string_view>

#include "base/bytes.h"

namespace tavlio {

class Keychain {
 public:
  virtual ~Keychain() = default;
  virtual std::optional<Bytes> find(std::string_view service, std::string_view account) = 0;
  virtual bool remove(std::string_view service, std::string_view account) = 0;
  virtual bool add(std::string_view service, std::string_view account, ByteView value) = 0;
};

}  // namespace tavlio
