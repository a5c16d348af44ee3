#include "server/host_identity.h"

#include "protocol/secret.h"

namespace tavlio {

Result<std::optional<SigningKey>> readHostIdentity(Keychain& keychain, std::string_view account) {
  auto stored = keychain.lookup(kIdentityService, account);
  if (!stored)
    return unexpected(stored.error());
  std::optional<SigningKey> key;
  if (*stored) {
    key = SigningKey::fromRaw(**stored);
    secureWipe((**stored).data(), (**stored).size());
  }
  return key;
}

SigningKey loadHostIdentity(Keychain& keychain, std::string_view account) {
  auto stored = readHostIdentity(keychain, account);
  if (!stored) {
    // The item may hold the key the paired phones know; it must survive. This run gets a key
    // of its own, stored nowhere.
    return SigningKey::generate();
  }
  if (*stored)
    return std::move(**stored);
  SigningKey fresh = SigningKey::generate();
  // Store failures are not fatal: the new key serves this run and a later run makes another.
  keychain.remove(kIdentityService, account);
  keychain.add(kIdentityService, account, ByteView(fresh.raw().data(), fresh.raw().size()));
  return fresh;
}

}  // namespace tavlio
