// SecretServiceKeychain: items in the Secret Service's default collection on the session bus
// (libsecret), under a schema with the attributes "service" and "account". Never prompts: an
// absent service, a missing or locked default collection make it unavailable (create() gives
// null) or make an operation fail. Values are never logged or printed. Thread-safe (calls are
// serialised).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/keychain.h"

namespace tavlio {

class SecretServiceKeychain : public Keychain {
 public:
  // Null unless a Secret Service answers on the session bus with an unlocked default collection.
  // Skips the bus entirely when DBUS_SESSION_BUS_ADDRESS is unset, empty or "disabled:" (the bus
  // is never started). When one runs but cannot be used now (locked, an error), `problem` says
  // why: items may be in it, so it is not the same as having none.
  static std::unique_ptr<SecretServiceKeychain> create(std::string* problem = nullptr);
  ~SecretServiceKeychain() override;

  Result<std::optional<Bytes>> lookup(std::string_view service, std::string_view account) override;
  bool remove(std::string_view service, std::string_view account) override;
  bool add(std::string_view service, std::string_view account, ByteView value) override;

 private:
  struct Handles;
  explicit SecretServiceKeychain(std::unique_ptr<Handles> handles);
  bool usable();

  std::mutex mutex_;
  std::unique_ptr<Handles> handles_;
};

}  // namespace tavlio
