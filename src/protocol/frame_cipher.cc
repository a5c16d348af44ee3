#include "protocol/frame_cipher.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tavlio {
namespace {

constexpr size_t kTagSize = FrameCipher::kTagSize;
constexpr size_t kNonceSize = 12;

// The last counter value is never used, so a counter can never wrap to a nonce already spent.
constexpr uint64_t kLastUsableCounter = std::numeric_limits<uint64_t>::max() - 1;

// EVP takes int lengths: longer texts go through in pieces (the AEAD streams across calls).
constexpr size_t kMaxPiece = size_t(1) << 30;

void makeNonce(uint64_t counter, uint8_t nonce[kNonceSize]) {
  for (int i = 0; i < 4; ++i)
    nonce[i] = 0;
  for (int i = 0; i < 8; ++i)
    nonce[4 + i] = uint8_t(counter >> (56 - 8 * i));
}

// Runs size bytes at `in` through the context into `out` (in place when out == in); false on an
// OpenSSL error.
bool update(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t size) {
  for (size_t at = 0; at < size;) {
    const size_t piece = std::min(kMaxPiece, size - at);
    int written = 0;
    if (EVP_CipherUpdate(ctx, out + at, &written, in + at, int(piece)) != 1 ||
        size_t(written) != piece)
      return false;
    at += piece;
  }
  return true;
}

// Seals text (size bytes at `in`) into `out` (same size, may be `in`) and writes the tag.
bool sealWith(EVP_CIPHER_CTX* ctx,
              const uint8_t nonce[kNonceSize],
              uint8_t* out,
              const uint8_t* in,
              size_t size,
              uint8_t* tag) {
  int finalLength = 0;
  return EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, 1) == 1 &&
         update(ctx, out, in, size) && EVP_CipherFinal_ex(ctx, out + size, &finalLength) == 1 &&
         finalLength == 0 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, int(kTagSize), tag) == 1;
}

// Opens ciphertext (size bytes at `in`) into `out` and checks `tag`; false when it fails.
bool openWith(EVP_CIPHER_CTX* ctx,
              const uint8_t nonce[kNonceSize],
              uint8_t* out,
              const uint8_t* in,
              size_t size,
              const uint8_t* tag) {
  // The tag is copied: the control call takes a mutable pointer, and in place it overlaps.
  uint8_t expected[kTagSize];
  std::memcpy(expected, tag, kTagSize);
  int finalLength = 0;
  return EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, 0) == 1 &&
         update(ctx, out, in, size) &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, int(kTagSize), expected) == 1 &&
         EVP_CipherFinal_ex(ctx, out + size, &finalLength) == 1 && finalLength == 0;
}

}  // namespace

void FrameCipher::ContextDeleter::operator()(evp_cipher_ctx_st* ctx) const {
  // Freeing clears the context's key schedule and Poly1305 state.
  EVP_CIPHER_CTX_free(ctx);
}

FrameCipher::FrameCipher(const SymmetricKey& key, uint64_t startCounter)
    : key_(key), counter_(startCounter) {}

FrameCipher::FrameCipher(FrameCipher&&) noexcept = default;
FrameCipher& FrameCipher::operator=(FrameCipher&&) noexcept = default;
FrameCipher::~FrameCipher() = default;

evp_cipher_ctx_st* FrameCipher::context(bool encrypt) {
  Context& slot = encrypt ? sealContext_ : openContext_;
  if (slot)
    return slot.get();
  Context ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr,
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, int(kNonceSize), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key_.data(), nullptr, encrypt ? 1 : 0) != 1)
    return nullptr;
  slot = std::move(ctx);
  return slot.get();
}

Result<Bytes, CipherError> FrameCipher::seal(ByteView plaintext) {
  if (counter_ > kLastUsableCounter)
    return unexpected(CipherError::exhausted);
  EVP_CIPHER_CTX* ctx = context(true);
  if (ctx == nullptr)
    return unexpected(CipherError::wrongParameterSize);
  uint8_t nonce[kNonceSize];
  makeNonce(counter_, nonce);
  Bytes out(plaintext.size() + kTagSize);
  if (!sealWith(ctx, nonce, out.data(), plaintext.data(), plaintext.size(),
                out.data() + plaintext.size()))
    return unexpected(CipherError::wrongParameterSize);
  ++counter_;
  return out;
}

Result<Bytes, CipherError> FrameCipher::open(ByteView sealed) {
  if (sealed.size() < kTagSize)
    return unexpected(CipherError::wrongParameterSize);
  if (counter_ > kLastUsableCounter)
    return unexpected(CipherError::exhausted);
  EVP_CIPHER_CTX* ctx = context(false);
  if (ctx == nullptr)
    return unexpected(CipherError::authenticationFailed);
  uint8_t nonce[kNonceSize];
  makeNonce(counter_, nonce);
  const size_t textLength = sealed.size() - kTagSize;
  Bytes out(textLength);
  if (!openWith(ctx, nonce, out.data(), sealed.data(), textLength, sealed.data() + textLength)) {
    secureWipe(out.data(), out.size());
    return unexpected(CipherError::authenticationFailed);
  }
  ++counter_;
  return out;
}

Result<void, CipherError> FrameCipher::sealInPlace(std::span<uint8_t> buffer) {
  if (buffer.size() < kTagSize)
    return unexpected(CipherError::wrongParameterSize);
  if (counter_ > kLastUsableCounter)
    return unexpected(CipherError::exhausted);
  EVP_CIPHER_CTX* ctx = context(true);
  if (ctx == nullptr)
    return unexpected(CipherError::wrongParameterSize);
  uint8_t nonce[kNonceSize];
  makeNonce(counter_, nonce);
  const size_t textLength = buffer.size() - kTagSize;
  if (!sealWith(ctx, nonce, buffer.data(), buffer.data(), textLength, buffer.data() + textLength))
    return unexpected(CipherError::wrongParameterSize);
  ++counter_;
  return {};
}

Result<void, CipherError> FrameCipher::openInPlace(std::span<uint8_t> buffer) {
  if (buffer.size() < kTagSize)
    return unexpected(CipherError::wrongParameterSize);
  if (counter_ > kLastUsableCounter)
    return unexpected(CipherError::exhausted);
  EVP_CIPHER_CTX* ctx = context(false);
  if (ctx == nullptr)
    return unexpected(CipherError::authenticationFailed);
  uint8_t nonce[kNonceSize];
  makeNonce(counter_, nonce);
  const size_t textLength = buffer.size() - kTagSize;
  if (!openWith(ctx, nonce, buffer.data(), buffer.data(), textLength, buffer.data() + textLength)) {
    secureWipe(buffer.data(), buffer.size());
    return unexpected(CipherError::authenticationFailed);
  }
  ++counter_;
  return {};
}

}  // namespace tavlio
