// Keychain: a per-user secret store of generic-password items addressed by service and account.
// Values are secrets: implementations never log or print them. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace tavlio {

class Keychain {
 public:
  virtual ~Keychain() = default;
  // The item's value; nullopt when there is no such item; an error (why, never the value) when
  // an item may exist but cannot be read now. An unreadable item is not an absent one: callers
  // must not replace it.
  virtual Result<std::optional<Bytes>> lookup(std::string_view service,
                                              std::string_view account) = 0;
  // Both false (and nothing changed) when the store cannot be read: an item that cannot be read
  // is never overwritten.
  virtual bool remove(std::string_view service, std::string_view account) = 0;
  virtual bool add(std::string_view service, std::string_view account, ByteView value) = 0;

  // lookup() for callers that treat "cannot be read" like "absent".
  std::optional<Bytes> find(std::string_view service, std::string_view account) {
    auto found = lookup(service, account);
    if (!found)
      return std::nullopt;
    return std::move(*found);
  }
};

}  // namespace tavlio
