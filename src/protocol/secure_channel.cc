/*
 * Creates key pairs, signs and verifies, and derives what both ends of a handshake must agree on.
 * transcript() comes first: its 32-byte hash feeds proofMessage(), sessionKeys() and
 * pairingCode(), so a single differing byte changes the results of all three. The private keys sit
 * in Secret objects, which wipe themselves, while derived keys pass briefly through heap buffers
 * that are wiped by hand.
 */
#include "protocol/secure_channel.h"

#include <sodium.h>

#include "protocol/crypto_primitives.h"

namespace tavlio {
namespace {

constexpr size_t kKeySize = 32;
// The size checks below compare with kKeySize and then hand bare pointers to libsodium, so its
// constants have to match.
static_assert(crypto_sign_SEEDBYTES == kKeySize && crypto_sign_PUBLICKEYBYTES == kKeySize);
static_assert(crypto_scalarmult_BYTES == kKeySize && crypto_scalarmult_SCALARBYTES == kKeySize);

// Wipes a heap buffer that held secret bytes before it is released.
void wipe(Bytes& b) {
  secureWipe(b.data(), b.size());
  b.clear();
}

}  // namespace

SigningKey SigningKey::generate() {
  crypto::ensureSodium();
  Secret<32> seed;
  randombytes_buf(seed.data(), seed.size());
  // The seed has the one size fromRaw() accepts, so the optional holds a key.
  return *fromRaw(ByteView(seed.data(), seed.size()));
}

std::optional<SigningKey> SigningKey::fromRaw(ByteView raw) {
  if (raw.size() != kKeySize)
    return std::nullopt;
  crypto::ensureSodium();
  SigningKey key;
  key.seed_ = Secret<32>(raw.data());
  key.publicKey_.resize(kKeySize);
  // libsodium signs with an expanded 64-byte key. Only the public half is kept from this call; the
  // expanded secret is wiped on return.
  Secret<crypto_sign_SECRETKEYBYTES> expanded;
  crypto_sign_seed_keypair(key.publicKey_.data(), expanded.data(), key.seed_.data());
  return key;
}

Bytes SigningKey::sign(ByteView message) const {
  // The expanded key is derived again from the seed for each signature, so the object stores just
  // the 32-byte seed. pk only receives an output the call requires.
  Bytes pk(kKeySize);
  Secret<crypto_sign_SECRETKEYBYTES> expanded;
  crypto_sign_seed_keypair(pk.data(), expanded.data(), seed_.data());
  Bytes signature(crypto_sign_BYTES);
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), expanded.data());
  return signature;
}

EphemeralKey EphemeralKey::generate() {
  crypto::ensureSodium();
  Secret<32> scalar;
  randombytes_buf(scalar.data(), scalar.size());
  return *fromRaw(ByteView(scalar.data(), scalar.size()));
}

std::optional<EphemeralKey> EphemeralKey::fromRaw(ByteView privateKey) {
  if (privateKey.size() != kKeySize)
    return std::nullopt;
  crypto::ensureSodium();
  EphemeralKey key;
  key.private_ = Secret<32>(privateKey.data());
  key.publicKey_.resize(kKeySize);
  if (crypto_scalarmult_base(key.publicKey_.data(), key.private_.data()) != 0)
    return std::nullopt;
  return key;
}

bool verifySignature(ByteView publicKey, ByteView message, ByteView signature) {
  // libsodium takes the key and signature without lengths, so a short buffer would be read past
  // its end.
  if (publicKey.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES)
    return false;
  crypto::ensureSodium();
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     publicKey.data()) == 0;
}

Bytes SecureChannel::transcript(const ClientHandshake& hello,
                                std::string_view hostID,
                                ByteView hostIdentityKey,
                                ByteView hostEphemeralKey) {
  // The 10 is the length of "kestrow-v2". The fields are joined without separators, so their order
  // here is what both sides must reproduce.
  Bytes input;
  input.reserve(10 + hello.identityKey.size() + hello.ephemeralKey.size() + hello.deviceID.size() +
                hostIdentityKey.size() + hostEphemeralKey.size() + hostID.size());
  append(input, std::string_view("kestrow-v2"));
  append(input, hello.identityKey);
  append(input, hello.ephemeralKey);
  append(input, std::string_view(hello.deviceID));
  append(input, hostIdentityKey);
  append(input, hostEphemeralKey);
  append(input, hostID);
  return sha256(input);
}

Bytes SecureChannel::proofMessage(ByteView transcript) {
  Bytes message(transcript.begin(), transcript.end());
  // The suffix makes the phone's signed message differ from the bare transcript, so a signature
  // over one does not verify for the other.
  append(message, std::string_view("client"));
  return message;
}

Result<SecureChannel::SessionKeys, KeyAgreementError> SecureChannel::sessionKeys(
    const EphemeralKey& own,
    ByteView peerEphemeralKey,
    ByteView transcript) {
  // crypto_scalarmult reads 32 bytes from the peer key whatever its real size.
  if (peerEphemeralKey.size() != kKeySize)
    return unexpected(KeyAgreementError::invalidPublicKey);
  crypto::ensureSodium();
  Secret<32> shared;
  // Fails for low-order points (the result would be all zeros).
  if (crypto_scalarmult(shared.data(), own.privateKey().data(), peerEphemeralKey.data()) != 0)
    return unexpected(KeyAgreementError::agreementFailed);
  // Only a view: shared must outlive both derivations, and it is wiped when the function returns.
  ByteView ikm(shared.data(), shared.size());
  // Both ends compute the same shared secret, and the differing info strings turn it into one key
  // per direction. Swapping the labels on one side would leave the two unable to read each other.
  Bytes c2h = hkdfSha256(ikm, transcript, toBytes("c2h"), kKeySize);
  Bytes h2c = hkdfSha256(ikm, transcript, toBytes("h2c"), kKeySize);
  SessionKeys keys{SymmetricKey(c2h.data()), SymmetricKey(h2c.data())};
  // SessionKeys has its own copies by now, so the heap buffers can be cleared.
  wipe(c2h);
  wipe(h2c);
  return keys;
}

std::string SecureChannel::pairingCode(ByteView transcript) {
  Bytes input(transcript.begin(), transcript.end());
  // The label keeps the code's digest apart from the transcript itself, and both screens show the
  // same code only if both transcripts match.
  append(input, std::string_view("pairing-code"));
  return crypto::pairingCodeFromDigest(sha256(input));
}

}  // namespace tavlio
