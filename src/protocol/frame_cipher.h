// FrameCipher: ChaCha20-Poly1305 (IETF) for one direction of one connection, with the implicit
// counter nonce 00 00 00 00 || big-endian u64 counter. Not synchronised: use from one queue.
#pragma once

#include <array>
#include <cstdint>

#include "base/bytes.h"
#include "base/result.h"
#include "protocol/secret.h"

namespace tavlio {

enum class CipherError { wrongParameterSize, authenticationFailed, exhausted };

class FrameCipher {
 public:
  explicit FrameCipher(const SymmetricKey& key);
  FrameCipher(FrameCipher&&) = default;
  FrameCipher& operator=(FrameCipher&&) = default;

  // ciphertext || 16-byte tag; the counter advances.
  Result<Bytes, CipherError> seal(ByteView plaintext);
  // Opens and verifies; on failure the counter does not move.
  Result<Bytes, CipherError> open(ByteView sealed);
  uint64_t counter() const { return counter_; }

 private:
  SymmetricKey key_;
  uint64_t counter_ = 0;
};

}  // namespace tavlio
