// The host's Ed25519 identity, kept in the keychain: read at start-up, made once when there is
// none. Runs on whichever thread starts the server, before it serves.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/keychain.h"
#include "protocol/secure_channel.h"

namespace tavlio {

inline constexpr std::string_view kIdentityService = "com.fenmarch.kestrow.identity";
inline constexpr std::string_view kHostAccount = "mac-host";

// Reads the identity item; a missing or invalid item is replaced by a newly generated key
// (store failures are not fatal: the new key serves this run). An item the keychain cannot
// read now is never replaced: the key made then serves this run only and is stored nowhere.
SigningKey loadHostIdentity(Keychain& keychain, std::string_view account = kHostAccount);
// The stored key, nullopt when there is no item or it is not a valid key, or why the keychain
// cannot be read now (the host refuses to start then rather than run under another key).
Result<std::optional<SigningKey>> readHostIdentity(Keychain& keychain,
                                                   std::string_view account = kHostAccount);

}  // namespace tavlio
