// Runs only where a Secret Service with an unlocked default collection answers on the session
// bus (scripts/test may provide one); skipped otherwise.
#include "platform/linux/keychain/secret_service_keychain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tavlio {
namespace {

TEST(SecretServiceKeychain, RoundTrip) {
  std::unique_ptr<SecretServiceKeychain> keychain = SecretServiceKeychain::create();
  if (!keychain)
    GTEST_SKIP() << "no Secret Service with an unlocked default collection on the session bus";
  // The items go into the user's real collection, which outlives the process. The pid in the name
  // keeps test processes running at the same time from seeing each other's items.
  const std::string service = "org.tavlio.test." + std::to_string(::getpid());
  // Zero bytes at the start and in the middle, so a value handled as a C string would come back
  // cut short and fail the comparison below.
  const Bytes value{0x00, 0x10, 0xff, 0x00, 0x42};
  // Clears an item that an earlier run with the same pid may have left. There is usually none, so
  // the result is not checked.
  keychain->remove(service, "acct");
  EXPECT_FALSE(keychain->find(service, "acct"));
  ASSERT_TRUE(keychain->add(service, "acct", value));
  EXPECT_EQ(keychain->find(service, "acct"), value);
  EXPECT_FALSE(keychain->find(service, "other"));
  ASSERT_TRUE(keychain->add(service, "acct", Bytes(32, 7)));  // replaces
  EXPECT_EQ(keychain->find(service, "acct"), Bytes(32, 7));
  EXPECT_TRUE(keychain->remove(service, "acct"));
  EXPECT_FALSE(keychain->find(service, "acct"));
}

TEST(SecretServiceKeychain, DisabledBusIsNotContacted) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied before the first setenv, which may invalidate the text getenv returned. After that
  // `saved` only tells whether the variable was set.
  std::string value = saved ? saved : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  EXPECT_EQ(SecretServiceKeychain::create(), nullptr);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(SecretServiceKeychain::create(), nullptr);
  if (saved)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", value.c_str(), 1);
}

}  // namespace
}  // namespace tavlio
