// Handshake cryptography of protocol version 2: the host identity, the transcript, what each side
// signs, the two session keys and the pairing code. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "protocol/records.h"
#include "protocol/secret.h"

namespace tavlio {


// An Ed25519 signing key: the 32-byte seed (the raw private key) and its public key.
class SigningKey {
 public:
  static SigningKey generate();
  // From the 32-byte raw private key; nullopt for any other size.
  static std::optional<SigningKey> fromRaw(ByteView raw);
  const Secret<32>& raw() const { return seed_; }
  const Bytes& publicKey() const { return publicKey_; }
  Bytes sign(ByteView message) const;  // 64 bytes

 private:
  Secret<32> seed_;
  Bytes publicKey_;
};

// An X25519 key pair for one connection.
class EphemeralKey {
 public:
  static EphemeralKey generate();
  static std::optional<EphemeralKey> fromRaw(ByteView privateKey);  // for tests and fixed vectors
  const Bytes& publicKey() const { return publicKey_; }
  const Secret<32>& privateKey() const { return private_; }

 private:
  Secret<32> private_;
  Bytes publicKey_;
};

// Verifies a 64-byte Ed25519 signature with a 32-byte public key (false for any bad size).
bool verifySignature(ByteView publicKey, ByteView message, ByteView signature);

enum class KeyAgreementError { invalidPublicKey, agreementFailed };

class SecureChannel {
 public:

  struct SessionKeys {
    SymmetricKey clientToHost;
    SymmetricKey hostToClient;
  };


  // SHA-256("kestrow-v2" || phone identity key || phone ephemeral key || deviceID ||
  //         host identity key || host ephemeral key || hostID).
  static Bytes transcript(const ClientHandshake& hello,
                          std::string_view hostID,
                          ByteView hostIdentityKey,
                          ByteView hostEphemeralKey);
  // transcript || "client": what the phone signs in ClientProof.
  static Bytes proofMessage(ByteView transcript);
  // X25519 + HKDF-SHA256 (salt = transcript, info "c2h" / "h2c"). Low-order and malformed peer
  // keys fail.
  static Result<SessionKeys, KeyAgreementError> sessionKeys(const EphemeralKey& own,
                                                            ByteView peerEphemeralKey,
                                                            ByteView transcript);
  // "123 456": from SHA-256(transcript || "pairing-code").
  static std::string pairingCode(ByteView transcript);
};

// HKDF-SHA256 (RFC 5869) on libsodium's HMAC-SHA256; length at most 255 * 32.
Bytes hkdfSha256(ByteView ikm, ByteView salt, ByteView info, size_t length);
Bytes sha256(ByteView data);

}  // namespace tavlio
