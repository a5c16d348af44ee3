// FrameCipher: ChaCha20-Poly1305 (IETF) for one direction of one connection, with the implicit
// counter nonce 00 00 00 00 || big-endian u64 counter and no additional data. Built on OpenSSL's
// EVP AEAD; one cipher context per operation kind, keyed once and reused for every frame.
// Not synchronised: use from one queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytes.h"
#include "base/result.h"
#include "protocol/secret.h"

struct evp_cipher_ctx_st;

namespace tavlio {

enum class CipherError { wrongParameterSize, authenticationFailed, exhausted };

class FrameCipher {
 public:
  static constexpr size_t kTagSize = 16;

  // startCounter is for tests that need a counter near its end; sessions start at 0.
  explicit FrameCipher(const SymmetricKey& key, uint64_t startCounter = 0);
  FrameCipher(FrameCipher&&) noexcept;
  FrameCipher& operator=(FrameCipher&&) noexcept;
  ~FrameCipher();

  // ciphertext || 16-byte tag; the counter advances. Once the counter reaches 2^64 - 1 both
  // seal and open refuse (exhausted): no nonce is ever used twice under one key.
  Result<Bytes, CipherError> seal(ByteView plaintext);
  // Opens and verifies; on failure the counter does not move.
  Result<Bytes, CipherError> open(ByteView sealed);

  // The same, without a buffer of their own. sealInPlace: `buffer` holds the plaintext followed
  // by kTagSize bytes of room; afterwards it holds ciphertext || tag. openInPlace: `buffer` holds
  // ciphertext || tag; afterwards its first size() - kTagSize bytes are the plaintext. A failed
  // open zeroes the buffer (no unverified plaintext is left behind) and leaves the counter.
  Result<void, CipherError> sealInPlace(std::span<uint8_t> buffer);
  Result<void, CipherError> openInPlace(std::span<uint8_t> buffer);

  uint64_t counter() const { return counter_; }

 private:
  struct ContextDeleter {
    void operator()(evp_cipher_ctx_st* ctx) const;
  };
  using Context = std::unique_ptr<evp_cipher_ctx_st, ContextDeleter>;

  // The context for sealing (encrypt) or opening, keyed on first use; null if OpenSSL failed.
  evp_cipher_ctx_st* context(bool encrypt);

  SymmetricKey key_;
  uint64_t counter_ = 0;
  Context sealContext_;
  Context openContext_;
};

}  // namespace tavlio
