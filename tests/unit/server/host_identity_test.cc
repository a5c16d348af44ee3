#include "server/host_identity.h"

#include <gtest/gtest.h>

#include "base/bytes.h"
#include "platform/sim/memory_keychain.h"

namespace tavlio {
namespace {

ByteView view(const Bytes& b) {
  return ByteView(b.data(), b.size());
}

class LoadIdentityTest : public ::testing::Test {
 protected:
  std::optional<Bytes> stored() {
    return keychain.peek(kIdentityService, kHostAccount);
  }
  MemoryKeychain keychain;
};

TEST_F(LoadIdentityTest, MissingItemIsGeneratedAndStored) {
  SigningKey key = loadHostIdentity(keychain);
  ASSERT_TRUE(stored());
  EXPECT_EQ(*stored(), Bytes(key.raw().data(), key.raw().data() + 32));
  // The next launch finds and reuses it.
  SigningKey again = loadHostIdentity(keychain);
  EXPECT_EQ(again.publicKey(), key.publicKey());
}

TEST_F(LoadIdentityTest, ValidItemIsReusedWithoutWriting) {
  SigningKey existing = SigningKey::generate();
  keychain.preset(kIdentityService, kHostAccount,
                  ByteView(existing.raw().data(), 32));
  SigningKey key = loadHostIdentity(keychain);
  EXPECT_EQ(key.publicKey(), existing.publicKey());
  EXPECT_EQ(keychain.addCount(), 0);
  EXPECT_EQ(keychain.removeCount(), 0);
}

TEST_F(LoadIdentityTest, DamagedItemIsReplaced) {
  for (size_t size : {size_t(0), size_t(31), size_t(33), size_t(64)}) {
    SCOPED_TRACE(size);
    keychain.preset(kIdentityService, kHostAccount,
                    Bytes(size, 0x5a));
    SigningKey key = loadHostIdentity(keychain);
    ASSERT_TRUE(stored());
    EXPECT_EQ(*stored(), Bytes(key.raw().data(), key.raw().data() + 32));
  }
}

// A keychain that holds the identity but cannot be read now (locked, an I/O error, a file the
// host may not use) must keep it: the paired phones know that key.
TEST_F(LoadIdentityTest, ItemThatCannotBeReadIsNeverReplaced) {
  SigningKey existing = SigningKey::generate();
  const Bytes raw(existing.raw().data(), existing.raw().data() + 32);
  keychain.preset(kIdentityService, kHostAccount, raw);
  keychain.setFailFinds(true);
  EXPECT_FALSE(readHostIdentity(keychain).ok());
  SigningKey key = loadHostIdentity(keychain);
  EXPECT_NE(key.publicKey(), existing.publicKey());
  EXPECT_EQ(keychain.removeCount(), 0);
  EXPECT_EQ(keychain.addCount(), 0);
  EXPECT_EQ(stored(), raw);
  // Once the keychain reads again, the identity is the old one.
  keychain.setFailFinds(false);
  EXPECT_EQ(loadHostIdentity(keychain).publicKey(), existing.publicKey());
  auto read = readHostIdentity(keychain);
  ASSERT_TRUE(read.ok());
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->publicKey(), existing.publicKey());
}

TEST_F(LoadIdentityTest, OtherAccountsAreSeparate) {
  SigningKey host = loadHostIdentity(keychain);
  SigningKey other = loadHostIdentity(keychain, "other-account");
  EXPECT_NE(host.publicKey(), other.publicKey());
  EXPECT_EQ(loadHostIdentity(keychain).publicKey(), host.publicKey());
}

TEST_F(LoadIdentityTest, FailingKeychainStillGivesAUsableKey) {
  keychain.setFailAdds(true);
  keychain.setFailRemoves(true);
  SigningKey key = loadHostIdentity(keychain);
  EXPECT_FALSE(stored());
  const Bytes message = toBytes("still signs");
  EXPECT_TRUE(verifySignature(view(key.publicKey()), view(message), view(key.sign(view(message)))));
  // Nothing was kept, so the next load makes yet another key.
  EXPECT_NE(loadHostIdentity(keychain).publicKey(), key.publicKey());
}

}  // namespace
}  // namespace tavlio
