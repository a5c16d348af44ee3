/*
 * Checks FrameCipher against libsodium called directly under nonces built by hand, so agreement
 * means more than the class matching itself. A cipher's counter supplies the nonce, moves by one
 * on each successful seal or open and stays put on failure. Two ciphers with the same key
 * therefore stay in step only when frames are opened in the order they were sealed. Each test gets
 * a fresh sender and receiver, both starting at counter 0.
 */
#include "protocol/frame_cipher.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <limits>

namespace tavlio {
namespace {

// testKey(1) holds the bytes 1 to 32 and testKey(2) the bytes 2 to 33, so nearby seeds differ at
// every position.
SymmetricKey testKey(uint8_t seed) {
  uint8_t raw[32];
  for (int i = 0; i < 32; ++i)
    raw[i] = uint8_t(seed + i);
  return SymmetricKey(raw);
}

// Opens with libsodium directly, under a nonce built by hand: 4 zero bytes, then the counter.
std::optional<Bytes> openWithNonce(const SymmetricKey& key, uint64_t counter, const Bytes& sealed) {
  uint8_t nonce[12] = {0};
  // Big-endian: the shift runs from 56 down to 0, so the top byte goes to nonce[4] and the lowest
  // to nonce[11]. Counter 1 sets only nonce[11].
  for (int i = 0; i < 8; ++i)
    nonce[4 + i] = uint8_t(counter >> (56 - 8 * i));
  // Without this check a 15-byte input would wrap the unsigned subtraction below to a huge size.
  if (sealed.size() < 16)
    return std::nullopt;
  Bytes out(sealed.size() - 16);
  unsigned long long length = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &length, nullptr, sealed.data(),
                                                sealed.size(), nullptr, 0, nonce, key.data()) != 0)
    return std::nullopt;
  return out;
}

// Seals with libsodium directly under the counter nonce: the reference the cipher must match.
Bytes sealWithNonce(const SymmetricKey& key, uint64_t counter, const Bytes& plain) {
  uint8_t nonce[12] = {0};
  for (int i = 0; i < 8; ++i)
    nonce[4 + i] = uint8_t(counter >> (56 - 8 * i));
  Bytes out(plain.size() + 16);
  unsigned long long length = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &length, plain.data(), plain.size(),
                                            nullptr, 0, nullptr, nonce, key.data());
  return out;
}

// Bytes step by 7 modulo 256, so pattern(3, 9) is 9, 16, 23. The sequence repeats only after 256
// bytes, so adjacent 64-byte cipher blocks never hold the same plaintext.
Bytes pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i)
    b[i] = uint8_t(seed + i * 7);
  return b;
}

class FrameCipherTest : public ::testing::Test {
 protected:
  // Must stay declared before the two ciphers: members are initialised in declaration order, and
  // both read it.
  SymmetricKey key = testKey(1);
  FrameCipher sender{key};
  FrameCipher receiver{key};
  const Bytes message = toBytes("hello frame");
};

TEST_F(FrameCipherTest, NoncesAreZeroPrefixedBigEndianCounters) {
  auto first = sender.seal(message);
  auto second = sender.seal(message);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->size(), message.size() + 16);
  EXPECT_EQ(sender.counter(), 2u);

  // Frame 0 under the all-zero nonce, frame 1 under ...00 01 and under nothing else.
  EXPECT_EQ(openWithNonce(key, 0, *first), message);
  EXPECT_EQ(openWithNonce(key, 1, *second), message);
  EXPECT_FALSE(openWithNonce(key, 0, *second));
  EXPECT_FALSE(openWithNonce(key, uint64_t(1) << 56, *second));  // little-endian would be this
  // The plaintext is the same both times; only the nonce makes the frames differ.
  EXPECT_NE(*first, *second);
}

TEST_F(FrameCipherTest, NonceCarriesTheHighCounterBytes) {
  // All eight bytes differ, so a dropped, swapped or truncated one changes the nonce. Small
  // counters would leave the upper bytes zero and hide that.
  const uint64_t start = 0x0102030405060708ull;
  FrameCipher high(key, start);
  auto sealed = high.seal(message);
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(openWithNonce(key, start, *sealed), message);
}

TEST_F(FrameCipherTest, RoundTripInOrder) {
  for (int i = 0; i < 5; ++i) {
    Bytes plain = toBytes("message " + std::to_string(i));
    auto sealed = sender.seal(plain);
    ASSERT_TRUE(sealed.ok());
    auto opened = receiver.open(*sealed);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, plain);
  }
  EXPECT_EQ(receiver.counter(), 5u);
}

TEST_F(FrameCipherTest, ShortInputFailsWithoutMovingTheCounter) {
  // One byte less than a tag, so there is nothing to authenticate.
  auto opened = receiver.open(Bytes(15, 0));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), CipherError::wrongParameterSize);
  EXPECT_FALSE(receiver.open(Bytes{}).ok());
  EXPECT_EQ(receiver.counter(), 0u);
}

// An empty message is a valid frame: it opens successfully and uses up a nonce like any other, so
// ok() and not emptiness tells success from failure.
TEST_F(FrameCipherTest, EmptyPlaintextIsExactlyATag) {
  auto sealed = sender.seal({});
  ASSERT_TRUE(sealed.ok());
  ASSERT_EQ(sealed->size(), 16u);
  auto opened = receiver.open(*sealed);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->empty());
  EXPECT_EQ(receiver.counter(), 1u);
}

TEST_F(FrameCipherTest, TamperedFramesFailWithoutMovingTheCounter) {
  auto sealed = sender.seal(message);
  ASSERT_TRUE(sealed.ok());
  // The size_t(0) cast gives both list elements the same type, which the braced list needs.
  for (size_t at : {size_t(0), sealed->size() - 1}) {  // a ciphertext bit and a tag bit
    Bytes tampered = *sealed;
    tampered[at] ^= 0x01;
    auto opened = receiver.open(tampered);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), CipherError::authenticationFailed);
    EXPECT_EQ(receiver.counter(), 0u);
  }
  // Still at counter 0 after two failures, the receiver accepts the genuine frame.
  EXPECT_TRUE(receiver.open(*sealed).ok());

  FrameCipher otherKey(testKey(2));
  auto sealed2 = sender.seal(message);
  ASSERT_TRUE(sealed2.ok());
  EXPECT_FALSE(otherKey.open(*sealed2).ok());
}

TEST_F(FrameCipherTest, OutOfOrderFrameFailsAndTheExpectedOneStillOpens) {
  auto frame0 = sender.seal(toBytes("zero"));
  auto frame1 = sender.seal(toBytes("one"));
  ASSERT_TRUE(frame0.ok() && frame1.ok());
  // The receiver tries nonce 0 on a frame sealed under nonce 1, so the tag does not match.
  EXPECT_FALSE(receiver.open(*frame1).ok());
  EXPECT_EQ(receiver.counter(), 0u);
  auto opened0 = receiver.open(*frame0);
  ASSERT_TRUE(opened0.ok());
  EXPECT_EQ(*opened0, toBytes("zero"));
  // A replay of frame 0 is now out of step too.
  EXPECT_FALSE(receiver.open(*frame0).ok());
  auto opened1 = receiver.open(*frame1);
  ASSERT_TRUE(opened1.ok());
  EXPECT_EQ(*opened1, toBytes("one"));
}

TEST_F(FrameCipherTest, CounterNeverWrapsToAUsedNonce) {
  // 2^64 - 2 is the last counter that can be used. Sealing with it moves the counter to 2^64 - 1,
  // where both seal and open refuse rather than wrap to 0.
  const uint64_t last = std::numeric_limits<uint64_t>::max() - 1;
  FrameCipher nearEnd(key, last);
  FrameCipher openNearEnd(key, last);
  auto sealed = nearEnd.seal(message);
  ASSERT_TRUE(sealed.ok());
  EXPECT_TRUE(openNearEnd.open(*sealed).ok());

  auto refused = nearEnd.seal(message);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), CipherError::exhausted);
  EXPECT_EQ(nearEnd.counter(), std::numeric_limits<uint64_t>::max());
  // The error must be exhausted, not authenticationFailed, even though this frame no longer
  // matches the counter.
  auto refusedOpen = openNearEnd.open(*sealed);
  ASSERT_FALSE(refusedOpen.ok());
  EXPECT_EQ(refusedOpen.error(), CipherError::exhausted);
}

// Sizes around the 64-byte ChaCha20 block and the 16-byte Poly1305 block, and a large frame,
// through one cipher object each way: every frame must agree byte for byte with libsodium, the
// copying and the in-place calls alike, while one reused context carries all of them.
TEST_F(FrameCipherTest, AgreesWithLibsodiumAcrossSizesAndReusedContexts) {
  const size_t sizes[] = {0, 1, 15, 16, 17, 63, 64, 65, 127, 1000, 256 * 1024 + 3};
  // The in-place calls get their own ciphers because each call uses up a nonce; sharing one would
  // put it out of step with the reference.
  FrameCipher inPlaceSender(key);
  FrameCipher inPlaceReceiver(key);
  uint64_t counter = 0;
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const Bytes plain = pattern(size, uint8_t(size));
    const Bytes reference = sealWithNonce(key, counter, plain);

    auto sealed = sender.seal(plain);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(*sealed, reference);
    Bytes buffer = plain;
    // The caller provides the 16 spare bytes at the end, and sealInPlace writes the tag there.
    buffer.resize(size + FrameCipher::kTagSize);
    ASSERT_TRUE(inPlaceSender.sealInPlace(buffer).ok());
    EXPECT_EQ(buffer, reference);

    auto opened = receiver.open(reference);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, plain);
    Bytes inPlace = reference;
    ASSERT_TRUE(inPlaceReceiver.openInPlace(inPlace).ok());
    // The plaintext lands at the front of the buffer; only its own length is compared, not the
    // bytes after it.
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), inPlace.begin()));
    ++counter;
  }
  EXPECT_EQ(sender.counter(), counter);
  EXPECT_EQ(inPlaceReceiver.counter(), counter);
}

TEST_F(FrameCipherTest, FailedInPlaceOpenLeavesNoPlaintextAndKeepsTheCounter) {
  const Bytes plain = pattern(300, 9);
  Bytes sealed = sealWithNonce(key, 0, plain);
  Bytes tampered = sealed;
  tampered.back() ^= 0x80;  // the tag
  auto failed = receiver.openInPlace(tampered);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), CipherError::authenticationFailed);
  // The whole buffer is zeroed, all 300 + 16 bytes, so a caller that ignores the error finds no
  // unauthenticated plaintext.
  EXPECT_EQ(tampered, Bytes(sealed.size(), 0));
  EXPECT_EQ(receiver.counter(), 0u);

  Bytes tooShort(15, 1);
  auto shortOpen = receiver.openInPlace(tooShort);
  ASSERT_FALSE(shortOpen.ok());
  EXPECT_EQ(shortOpen.error(), CipherError::wrongParameterSize);
  // Too small to hold even a tag, so sealing is refused before a nonce is spent.
  Bytes noTagRoom(15, 1);
  EXPECT_FALSE(sender.sealInPlace(noTagRoom).ok());
  EXPECT_EQ(sender.counter(), 0u);

  ASSERT_TRUE(receiver.openInPlace(sealed).ok());
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), sealed.begin()));
  EXPECT_EQ(receiver.counter(), 1u);
}

// A moved cipher keeps its key, counter and context.
TEST_F(FrameCipherTest, MovedCipherContinuesWhereItWas) {
  // Spends nonce 0, so the moved-to cipher must continue at 1.
  ASSERT_TRUE(sender.seal(message).ok());
  FrameCipher moved(std::move(sender));
  auto second = moved.seal(message);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, sealWithNonce(key, 1, message));
  // Starts with another key and counter 0; matching key 1 at counter 2 shows that assignment
  // replaced both.
  FrameCipher assigned(testKey(9));
  assigned = std::move(moved);
  auto third = assigned.seal(message);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(*third, sealWithNonce(key, 2, message));
}

}  // namespace
}  // namespace tavlio
