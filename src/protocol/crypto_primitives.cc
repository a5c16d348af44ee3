#include "protocol/crypto_primitives.h"

#include <sodium.h>

#include <cstdio>

#include "protocol/secret.h"
#include "protocol/secure_channel.h"

namespace tavlio {

namespace crypto {

bool ensureSodium() {
  // A function-local static is initialised exactly once, even with concurrent callers.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string pairingCodeFromDigest(ByteView digest) {
  if (digest.size() < 4)
    return {};
  uint32_t v = (uint32_t(digest[0]) << 24) | (uint32_t(digest[1]) << 16) |
               (uint32_t(digest[2]) << 8) | uint32_t(digest[3]);
  v %= 1000000;
  char text[8];
  std::snprintf(text, sizeof text, "%03u %03u", v / 1000, v % 1000);
  return text;
}

}  // namespace crypto

Bytes sha256(ByteView data) {
  crypto::ensureSodium();
  Bytes out(crypto_hash_sha256_BYTES);
  crypto_hash_sha256(out.data(), data.data(), data.size());
  return out;
}

// RFC 5869: PRK = HMAC(salt, IKM); T(i) = HMAC(PRK, T(i-1) || info || i).
Bytes hkdfSha256(ByteView ikm, ByteView salt, ByteView info, size_t length) {
  crypto::ensureSodium();
  constexpr size_t kHash = crypto_auth_hmacsha256_BYTES;
  if (length == 0 || length > 255 * kHash)
    return {};

  // An empty salt means HashLen zero bytes (RFC 5869 section 2.2); HMAC pads the key with zeros,
  // so a zero-length key gives the same result.
  Secret<kHash> prk;
  crypto_auth_hmacsha256_state state;
  // An empty view may hold a null pointer, which the key argument must not be.
  static const unsigned char kNoSalt = 0;
  crypto_auth_hmacsha256_init(&state, salt.empty() ? &kNoSalt : salt.data(), salt.size());
  crypto_auth_hmacsha256_update(&state, ikm.data(), ikm.size());
  crypto_auth_hmacsha256_final(&state, prk.data());

  Bytes out;
  out.reserve(length);
  Secret<kHash> block;
  size_t blockLength = 0;
  for (uint8_t i = 1; out.size() < length; ++i) {
    crypto_auth_hmacsha256_init(&state, prk.data(), kHash);
    crypto_auth_hmacsha256_update(&state, block.data(), blockLength);
    crypto_auth_hmacsha256_update(&state, info.data(), info.size());
    crypto_auth_hmacsha256_update(&state, &i, 1);
    crypto_auth_hmacsha256_final(&state, block.data());
    blockLength = kHash;
    size_t take = std::min(kHash, length - out.size());
    out.insert(out.end(), block.data(), block.data() + take);
  }
  secureWipe(&state, sizeof state);
  return out;
}

}  // namespace tavlio
