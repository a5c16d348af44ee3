/*
 * Checks the handshake arithmetic that both ends must agree on: the transcript digest, the proof
 * message, the session keys and the pairing code. A Handshake supplies fresh keys for both sides
 * and turns a hello into a transcript, and the signing, key and code checks all start from that
 * transcript. Since the keys differ on every run, results are compared with a second calculation
 * or with the other side's result, not with stored values. The last test feeds chosen digests
 * straight to the code formatter.
 */
#include "protocol/secure_channel.h"

#include <gtest/gtest.h>

#include <regex>

#include "protocol/crypto_primitives.h"

namespace tavlio {
namespace {

// The view doesn't own its bytes. Made from a temporary, it is good only until the end of the full
// expression, which is long enough for the calls here.
ByteView view(const Bytes& b) {
  return ByteView(b.data(), b.size());
}
// Copies the key out so that two keys can be compared, and printed on failure, as plain bytes.
Bytes keyBytes(const SymmetricKey& k) {
  return Bytes(k.data(), k.data() + k.size());
}

// Both sides of a handshake with fresh keys: the phone's identity and ephemeral keys, the host's.
struct Handshake {
  // Generated once per Handshake, so repeated calls on one object see the same keys.
  SigningKey phoneIdentity = SigningKey::generate();
  EphemeralKey phoneEphemeral = EphemeralKey::generate();
  SigningKey hostIdentity = SigningKey::generate();
  EphemeralKey hostEphemeral = EphemeralKey::generate();
  std::string hostID = "6F1C2B0A-1111-4222-8333-944455556666";

  // Signs nothing and draws no random values: two calls with the same deviceID give equal hellos
  // and therefore equal transcripts.
  ClientHandshake hello(std::string deviceID = "A1B2C3D4-0000-4000-8000-000000000001") const {
    ClientHandshake h;
    h.deviceID = std::move(deviceID);
    h.deviceName = "Phone";
    h.identityKey = phoneIdentity.publicKey();
    h.ephemeralKey = phoneEphemeral.publicKey();
    return h;
  }
  Bytes transcript(const ClientHandshake& h) const {
    return SecureChannel::transcript(h, hostID, view(hostIdentity.publicKey()),
                                     view(hostEphemeral.publicKey()));
  }
};

// Rebuilds the digest input by hand, so a changed field order or label fails here. The fields are
// joined without separators, and deviceName, though hello() sets it, is not part of the input.
TEST(SecureChannel, TranscriptIsTheDigestOfTheFieldsInOrder) {
  Handshake hs;
  ClientHandshake hello = hs.hello();
  Bytes input = toBytes("kestrow-v2");
  append(input, hello.identityKey);
  append(input, hello.ephemeralKey);
  append(input, std::string_view(hello.deviceID));
  append(input, hs.hostIdentity.publicKey());
  append(input, hs.hostEphemeral.publicKey());
  append(input, std::string_view(hs.hostID));
  EXPECT_EQ(hs.transcript(hello), sha256(view(input)));
  EXPECT_EQ(hs.transcript(hello).size(), 32u);

  // The proof message is the 32-byte transcript followed by the six letters of "client", 38 bytes
  // in all.
  Bytes proof = SecureChannel::proofMessage(view(hs.transcript(hello)));
  ASSERT_EQ(proof.size(), 38u);
  EXPECT_EQ(toString(ByteView(proof).subspan(32)), "client");
}

TEST(SecureChannel, HostAndPhoneDeriveTheSameKeysAndTheProofVerifies) {
  Handshake hs;
  ClientHandshake hello = hs.hello();
  Bytes transcript = hs.transcript(hello);

  // The host signs the transcript; the phone checks it with the host's public key.
  Bytes hostSignature = hs.hostIdentity.sign(view(transcript));
  EXPECT_TRUE(
      verifySignature(view(hs.hostIdentity.publicKey()), view(transcript), view(hostSignature)));

  // The phone signs the proof message; the host checks it with the key from clientHello.
  Bytes proof = SecureChannel::proofMessage(view(transcript));
  Bytes phoneSignature = hs.phoneIdentity.sign(view(proof));
  EXPECT_TRUE(verifySignature(view(hello.identityKey), view(proof), view(phoneSignature)));
  // A signature over the proof message must not pass for one over the bare transcript, which is
  // what the host signs. The suffix keeps the two roles apart.
  EXPECT_FALSE(verifySignature(view(hello.identityKey), view(transcript), view(phoneSignature)));

  // Each side combines its own ephemeral key with the other's public one, and both must arrive at
  // the same pair of keys.
  auto host =
      SecureChannel::sessionKeys(hs.hostEphemeral, view(hello.ephemeralKey), view(transcript));
  auto phone = SecureChannel::sessionKeys(hs.phoneEphemeral, view(hs.hostEphemeral.publicKey()),
                                          view(transcript));
  ASSERT_TRUE(host.ok() && phone.ok());
  EXPECT_EQ(keyBytes(host->clientToHost), keyBytes(phone->clientToHost));
  EXPECT_EQ(keyBytes(host->hostToClient), keyBytes(phone->hostToClient));
  // The two directions must not share a key.
  EXPECT_NE(keyBytes(host->clientToHost), keyBytes(host->hostToClient));

  EXPECT_EQ(SecureChannel::pairingCode(view(transcript)),
            SecureChannel::pairingCode(view(hs.transcript(hs.hello()))));
}

TEST(SecureChannel, OneCharacterOfDeviceIDChangesCodeAndKeys) {
  Handshake hs;
  Bytes t1 = hs.transcript(hs.hello("A1B2C3D4-0000-4000-8000-000000000001"));
  Bytes t2 = hs.transcript(hs.hello("A1B2C3D4-0000-4000-8000-000000000002"));
  EXPECT_NE(t1, t2);
  EXPECT_NE(SecureChannel::pairingCode(view(t1)), SecureChannel::pairingCode(view(t2)));

  // The ephemeral keys are the same in both derivations, so any difference in the results comes
  // from the transcript alone.
  Bytes peer = hs.phoneEphemeral.publicKey();
  auto k1 = SecureChannel::sessionKeys(hs.hostEphemeral, view(peer), view(t1));
  auto k2 = SecureChannel::sessionKeys(hs.hostEphemeral, view(peer), view(t2));
  ASSERT_TRUE(k1.ok() && k2.ok());
  EXPECT_NE(keyBytes(k1->clientToHost), keyBytes(k2->clientToHost));
  EXPECT_NE(keyBytes(k1->hostToClient), keyBytes(k2->hostToClient));
}

TEST(SecureChannel, PairingCodeFormat) {
  Handshake hs;
  Bytes transcript = hs.transcript(hs.hello());
  std::string code = SecureChannel::pairingCode(view(transcript));
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{3} [0-9]{3}"))) << code;

  // The code is the digest's first four bytes, big-endian, mod 1,000,000.
  Bytes input = transcript;
  append(input, std::string_view("pairing-code"));
  Bytes d = sha256(view(input));
  uint32_t v = readU32BE(d.data()) % 1000000;
  // Position 3 is the space, so the second group starts at 4: "123 456" gives 123 * 1000 + 456 =
  // 123456.
  EXPECT_EQ(std::stoul(code.substr(0, 3)) * 1000 + std::stoul(code.substr(4)), v);
}

// Leading digest bytes and the exact text expected for them.
struct DigestCase {
  Bytes digest;
  const char* code;
};

// The arithmetic on digests chosen for their values: leading zeros kept in both groups, the
// modulus, and the full range of the first four bytes.
TEST(SecureChannel, PairingCodeArithmetic) {
  const DigestCase cases[] = {
      {{0x00, 0x00, 0x00, 0x00}, "000 000"},       {{0x00, 0x00, 0x00, 0x07}, "000 007"},
      {{0x00, 0x00, 0x03, 0xe7}, "000 999"},        // 999
      {{0x00, 0x00, 0x03, 0xe8}, "001 000"},        // 1,000
      {{0x00, 0x0f, 0x42, 0x3f}, "999 999"},        // 999,999
      {{0x00, 0x0f, 0x42, 0x40}, "000 000"},        // 1,000,000
      {{0x00, 0x01, 0xe2, 0x40, 0xff}, "123 456"},  // bytes past the fourth are ignored
      {{0xff, 0xff, 0xff, 0xff}, "967 295"},        // 4,294,967,295
      {{0x80, 0x00, 0x00, 0x00}, "483 648"},        // 2^31: no sign trouble
  };
  for (const DigestCase& c : cases) {
    EXPECT_EQ(crypto::pairingCodeFromDigest(view(c.digest)), c.code) << hexString(c.digest);
  }
  // Three bytes are too few for the 32-bit read, and the answer is an empty string instead of a
  // code.
  EXPECT_EQ(crypto::pairingCodeFromDigest(view(Bytes{1, 2, 3})), "");
}

}  // namespace
}  // namespace tavlio
