// The primitives the channel is built on, checked against the published test vectors.
#include <gtest/gtest.h>
#include <sodium.h>

#include "hex.h"
#include "protocol/frame_cipher.h"
#include "protocol/secure_channel.h"

namespace tavlio {
namespace {

using testing::hex;

// The result is built from a pointer and a length, so use it only while the Bytes exists. Calls
// such as view(hex(...)) work because the temporary lives until the end of the full expression.
ByteView view(const Bytes& b) {
  return ByteView(b.data(), b.size());
}

// RFC 8439 section 2.8.2: the AEAD construction with additional data and a full 12-byte nonce.
TEST(CryptoVectors, ChaCha20Poly1305AeadVector) {
  // sodium_init() returns 0 the first time, 1 when the library is already initialised and -1 on
  // failure, so another test having run first must not count as an error.
  ASSERT_GE(sodium_init(), 0);
  const Bytes plaintext = toBytes(
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.");
  Bytes key;
  // 32 key bytes, 0x80 up to and including 0x9f.
  for (int i = 0x80; i < 0xa0; ++i)
    key.push_back(uint8_t(i));
  const Bytes nonce = hex("07000000 4041424344454647");
  const Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
  // The first four rows are the ciphertext, 32 + 32 + 32 + 18 = 114 bytes, as long as the
  // plaintext; the last row is the 16-byte tag.
  const Bytes expected =
      hex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
          "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
          "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
          "3ff4def08e4b7a9de576d26586cec64b6116"
          "1ae10b594f09e26a7e902ecbd0600691");

  // libsodium writes the tag straight after the ciphertext, so the buffer needs 16 bytes more than
  // the plaintext.
  Bytes sealed(plaintext.size() + 16);
  unsigned long long sealedLength = 0;
  ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_encrypt(
                sealed.data(), &sealedLength, plaintext.data(), plaintext.size(), aad.data(),
                aad.size(), nullptr, nonce.data(), key.data()),
            0);
  EXPECT_EQ(hexString(sealed), hexString(expected));

  Bytes opened(plaintext.size());
  unsigned long long openedLength = 0;
  // Decrypts the published bytes rather than the output above, so the two directions are checked
  // independently.
  ASSERT_EQ(crypto_aead_chacha20poly1305_ietf_decrypt(opened.data(), &openedLength, nullptr,
                                                      expected.data(), expected.size(), aad.data(),
                                                      aad.size(), nonce.data(), key.data()),
            0);
  EXPECT_EQ(opened, plaintext);
}

// One HKDF case. The length is in bytes while okm is hex text, so a length of 42 goes with 84
// characters.
struct HkdfCase {
  const char* name;
  Bytes ikm;
  Bytes salt;
  Bytes info;
  size_t length;
  const char* okm;
};

// Half-open range of byte values: range(0x00, 0x50) gives the 80 bytes 00 to 4f. The bounds are
// int because an end of 0x100, needed to include ff, does not fit in a uint8_t. If from is not
// below to, the result is empty.
Bytes range(int from, int to) {
  Bytes out;
  for (int i = from; i < to; ++i)
    out.push_back(uint8_t(i));
  return out;
}

// RFC 5869 appendix A, test cases 1-3 (SHA-256). Case 2 needs three expand steps; case 3 has an
// empty salt and info.
TEST(CryptoVectors, HkdfSha256Rfc5869) {
  // Bytes(22, 0x0b) needs its parentheses: it means 22 copies of 0b, where braces would make a
  // two-byte list. The 82 bytes of case 2 come from SHA-256 blocks as 32 + 32 + 18, so the last
  // block is cut short.
  const HkdfCase cases[] = {
      {"case 1", Bytes(22, 0x0b), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"),
       42, "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case 2", range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41"
       "c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"case 3",
       Bytes(22, 0x0b),
       {},
       {},
       42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const HkdfCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes okm = hkdfSha256(view(c.ikm), view(c.salt), view(c.info), c.length);
    EXPECT_EQ(hexString(okm), c.okm);
  }
}

// HKDF numbers its output blocks with a single byte, so SHA-256 can yield at most 255 * 32 = 8160
// bytes. That length must work, while 8161 and 0 are refused. Refusal shows only as an empty
// result, so a caller has to check the size before using the key material.
TEST(CryptoVectors, HkdfRefusesImpossibleLengths) {
  const Bytes ikm(32, 1);
  EXPECT_TRUE(hkdfSha256(view(ikm), {}, {}, 0).empty());
  EXPECT_TRUE(hkdfSha256(view(ikm), {}, {}, 255 * 32 + 1).empty());
  EXPECT_EQ(hkdfSha256(view(ikm), {}, {}, 255 * 32).size(), 255u * 32);
}

// Empty input is a valid message with a digest of its own, not an error.
TEST(CryptoVectors, Sha256) {
  EXPECT_EQ(hexString(sha256({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexString(sha256(view(toBytes("abc")))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// One signature case, all values as hex text: a 32-byte seed and public key, a 64-byte signature,
// and a message that may be empty, as in test 1.
struct Ed25519Case {
  const char* name;
  const char* seed;
  const char* publicKey;
  const char* message;
  const char* signature;
};

// RFC 8032 section 7.1, tests 1-3: seed -> public key -> signature, and verification.
TEST(CryptoVectors, Ed25519Rfc8032) {
  const Ed25519Case cases[] = {
      {"test 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
       "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"test 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
       "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"test 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
       "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Ed25519Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes seed = hex(c.seed);
    const Bytes message = hex(c.message);
    std::optional<SigningKey> key = SigningKey::fromRaw(view(seed));
    // ASSERT leaves the whole test, not just this round of the loop, so the key is never
    // dereferenced when absent and later cases do not run.
    ASSERT_TRUE(key);
    EXPECT_EQ(hexString(key->publicKey()), c.publicKey);
    // raw() must give back the 32-byte seed itself, not an expanded private key; the constructor
    // input and the exported form are the same.
    EXPECT_EQ(hexString(ByteView(key->raw().data(), key->raw().size())), c.seed);
    // Ed25519 signing is deterministic, which is why the signature can be compared byte for byte.
    const Bytes signature = key->sign(view(message));
    EXPECT_EQ(hexString(signature), c.signature);
    EXPECT_TRUE(verifySignature(view(key->publicKey()), view(message), view(signature)));

    // One flipped bit in the first half of the signature must be enough to reject it.
    Bytes tampered = signature;
    tampered[10] ^= 0x01;
    EXPECT_FALSE(verifySignature(view(key->publicKey()), view(message), view(tampered)));
    // A trailing zero byte changes the message: the empty one of test 1 becomes the single byte
    // 00, and the old signature no longer fits.
    Bytes otherMessage = message;
    otherMessage.push_back(0);
    EXPECT_FALSE(verifySignature(view(key->publicKey()), view(otherMessage), view(signature)));
  }
}

TEST(CryptoVectors, SignatureChecksRejectWrongSizes) {
  SigningKey key = SigningKey::generate();
  const Bytes message = toBytes("message");
  Bytes signature = key.sign(view(message));
  Bytes publicKey = key.publicKey();
  // The untouched triple has to verify first; otherwise the refusals below could have a cause
  // other than size.
  ASSERT_TRUE(verifySignature(view(publicKey), view(message), view(signature)));

  // Each wrong size is one byte off: a 31-byte key, then signatures of 65 and 63 bytes, with the
  // remaining bytes left correct.
  Bytes shortKey(publicKey.begin(), publicKey.end() - 1);
  Bytes longSignature = signature;
  longSignature.push_back(0);
  Bytes shortSignature(signature.begin(), signature.end() - 1);
  EXPECT_FALSE(verifySignature(view(shortKey), view(message), view(signature)));
  EXPECT_FALSE(verifySignature(view(publicKey), view(message), view(longSignature)));
  EXPECT_FALSE(verifySignature(view(publicKey), view(message), view(shortSignature)));
  EXPECT_FALSE(verifySignature({}, view(message), {}));

  // Raw keys must be exactly 32 bytes; other sizes give an empty optional.
  EXPECT_FALSE(SigningKey::fromRaw(view(Bytes(31, 1))));
  EXPECT_FALSE(SigningKey::fromRaw(view(Bytes(33, 1))));
  EXPECT_FALSE(EphemeralKey::fromRaw(view(Bytes(31, 1))));
}

// The raw private key round-trips: a key rebuilt from raw() signs identically.
TEST(CryptoVectors, SigningKeyRawRoundTrip) {
  SigningKey key = SigningKey::generate();
  std::optional<SigningKey> again =
      SigningKey::fromRaw(ByteView(key.raw().data(), key.raw().size()));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->publicKey(), key.publicKey());
  const Bytes message = toBytes("same");
  EXPECT_EQ(again->sign(view(message)), key.sign(view(message)));
  // Two generated keys must differ, so the equalities above cannot come from a generator that
  // returns a constant.
  EXPECT_NE(SigningKey::generate().publicKey(), key.publicKey());
}

// X25519 results are observed through sessionKeys: equal shared secrets give equal derived keys,
// so each expected shared secret from the RFC is run through the same HKDF.
SecureChannel::SessionKeys expectedKeys(const Bytes& sharedSecret, const Bytes& transcript) {
  // The transcript is the HKDF salt and the direction label is the info. The two labels turn one
  // shared secret into a separate 32-byte key for each direction.
  Bytes c2h = hkdfSha256(view(sharedSecret), view(transcript), view(toBytes("c2h")), 32);
  Bytes h2c = hkdfSha256(view(sharedSecret), view(transcript), view(toBytes("h2c")), 32);
  return {SymmetricKey(c2h.data()), SymmetricKey(h2c.data())};
}

// Copies the key out as Bytes so that EXPECT_EQ can compare two keys by content.
Bytes keyBytes(const SymmetricKey& k) {
  return Bytes(k.data(), k.data() + k.size());
}

// One agreement, as hex text: our private scalar, the other side's public key and the shared
// secret they must produce.
struct X25519Case {
  const char* name;
  const char* scalar;
  const char* peer;
  const char* shared;
};

// RFC 7748 section 5.2 (the two single-multiplication vectors) and section 6.1 (Alice and Bob).
TEST(CryptoVectors, X25519Rfc7748) {
  // Some inputs need X25519's own bit handling. The first scalar begins with a5, whose low three
  // bits are not clear, so it must be clamped; the second peer key ends in 93, whose top bit must
  // be ignored. Alice and Bob each use the other's public key and reach the same secret.
  const X25519Case cases[] = {
      {"5.2 first", "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"5.2 second", "4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      {"6.1 Alice", "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
      {"6.1 Bob", "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  // The same transcript goes into the actual and the expected derivation, so its content does not
  // matter as long as both get it.
  const Bytes transcript = sha256(view(toBytes("transcript")));
  for (const X25519Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<EphemeralKey> own = EphemeralKey::fromRaw(view(hex(c.scalar)));
    ASSERT_TRUE(own);
    auto keys = SecureChannel::sessionKeys(*own, view(hex(c.peer)), view(transcript));
    ASSERT_TRUE(keys.ok());
    SecureChannel::SessionKeys expected = expectedKeys(hex(c.shared), transcript);
    EXPECT_EQ(keyBytes(keys->clientToHost), keyBytes(expected.clientToHost));
    EXPECT_EQ(keyBytes(keys->hostToClient), keyBytes(expected.hostToClient));
  }
}

// The agreement test never looks at publicKey(), so it is checked here. Alice's public key is the
// peer value of the Bob case above, and the reverse.
TEST(CryptoVectors, X25519PublicKeysRfc7748) {
  auto alice = EphemeralKey::fromRaw(
      view(hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")));
  auto bob = EphemeralKey::fromRaw(
      view(hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb")));
  ASSERT_TRUE(alice && bob);
  EXPECT_EQ(hexString(alice->publicKey()),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(hexString(bob->publicKey()),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
}

// Points of small order (and their non-canonical encodings) give no usable shared secret.
TEST(CryptoVectors, LowOrderPeerKeysFailAgreement) {
  // Every entry is 64 hex characters, hence 32 bytes: the size check lets them through and the
  // failure has to come from the agreement itself.
  const char* points[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  EphemeralKey own = EphemeralKey::generate();
  const Bytes transcript(32, 7);
  for (const char* point : points) {
    SCOPED_TRACE(point);
    auto keys = SecureChannel::sessionKeys(own, view(hex(point)), view(transcript));
    ASSERT_FALSE(keys.ok());
    EXPECT_EQ(keys.error(), KeyAgreementError::agreementFailed);
  }
  // A wrong size is reported as invalidPublicKey, distinct from the agreementFailed that a
  // well-sized but unusable point gives. The sizes are empty, one byte short and one byte long.
  for (size_t size : {0u, 31u, 33u}) {
    auto keys = SecureChannel::sessionKeys(own, view(Bytes(size, 9)), view(transcript));
    ASSERT_FALSE(keys.ok());
    EXPECT_EQ(keys.error(), KeyAgreementError::invalidPublicKey);
  }
}

}  // namespace
}  // namespace tavlio
