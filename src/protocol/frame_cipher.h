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
  // startCounter is for tests that need a counter near its end; sessions start at 0.
  explicit FrameCipher(const SymmetricKey& key, uint64_t startCounter = 0);
  FrameCipher(FrameCipher&&) = default;
  FrameCipher& operator=(FrameCipher&&) = default;

  // ciphertext || 16-byte tag; the counter advances. Once the counter reaches 2^64 - 1 both
  // seal and open refuse (exhausted): no nonce is ever used twice under one key.
  Result<Bytes, CipherError> seal(ByteView plaintext);
  // Opens and verifies; on failure the counter does not move.
  Result<Bytes, CipherError> open(ByteView sealed);
  uint64_t counter() const { return counter_; }

 private:
  SymmetricKey key_;
  uint64_t counter_ = 0;
};

}  // namespace tavlio
