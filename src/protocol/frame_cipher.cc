#include "protocol/frame_cipher.h"

#include <sodium.h>

#include <limits>

#include "protocol/crypto_primitives.h"

namespace tavlio {
namespace {

constexpr size_t kTagSize = crypto_aead_chacha20poly1305_ietf_ABYTES;
static_assert(kTagSize == 16);
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == 12);

// The last counter value is never used, so a counter can never wrap to a nonce already spent.
constexpr uint64_t kLastUsableCounter = std::numeric_limits<uint64_t>::max() - 1;

void makeNonce(uint64_t counter, uint8_t nonce[12]) {
  for (int i = 0; i < 4; ++i)
    nonce[i] = 0;
  for (int i = 0; i < 8; ++i)
    nonce[4 + i] = uint8_t(counter >> (56 - 8 * i));
}

}  // namespace

FrameCipher::FrameCipher(const SymmetricKey& key, uint64_t startCounter)
    : key_(key), counter_(startCounter) {
  crypto::ensureSodium();
}

Result<Bytes, CipherError> FrameCipher::seal(ByteView plaintext) {
  if (counter_ > kLastUsableCounter)
    return unexpected(CipherError::exhausted);
  uint8_t nonce[12];
  makeNonce(counter_, nonce);
  Bytes out(plaintext.size() + kTagSize);
  unsigned long long outLength = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &outLength, plaintext.data(),
                                                plaintext.size(), nullptr, 0, nullptr, nonce,
                                                key_.data()) != 0)
    return unexpected(CipherError::wrongParameterSize);
  ++counter_;
  return out;
}

Result<Bytes, CipherError> FrameCipher::open(ByteView sealed) {
  if (sealed.size() < kTagSize)
    return unexpected(CipherError::wrongParameterSize);
  if (counter_ > kLastUsableCounter)
    return unexpected(CipherError::exhausted);
  uint8_t nonce[12];
  makeNonce(counter_, nonce);
  const size_t textLength = sealed.size() - kTagSize;
  Bytes out(textLength);
  if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(out.data(), nullptr, sealed.data(),
                                                         textLength, sealed.data() + textLength,
                                                         nullptr, 0, nonce, key_.data()) != 0)
    return unexpected(CipherError::authenticationFailed);
  ++counter_;
  return out;
}

}  // namespace tavlio
