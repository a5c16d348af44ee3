#include "platform/linux/avahi/avahi_advertiser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace tavlio {
namespace {

TEST(DnsSdInstanceName, KeepsWholeCharactersWithinTheLimit) {
  EXPECT_EQ(dnsSdInstanceName("Ann's laptop"), "Ann's laptop");
  EXPECT_EQ(dnsSdInstanceName(""), "Mac");
  EXPECT_EQ(dnsSdInstanceName(std::string(80, 'a')), std::string(63, 'a'));
  // 62 ASCII bytes, then a two-byte character that would end at byte 64: it is left out.
  std::string name = std::string(62, 'a') + "\xc3\xa9" + "tail";
  EXPECT_EQ(dnsSdInstanceName(name), std::string(62, 'a'));
  std::string fits = std::string(61, 'a') + "\xc3\xa9";
  EXPECT_EQ(dnsSdInstanceName(fits + "x"), fits);
}

// With no system bus at all nothing can be advertised: the owner hears it once, and the
// advertiser stays usable (later calls neither crash nor report again).
TEST(AvahiAdvertiser, NoBusIsReportedOnce) {
  std::string saved = getenv("DBUS_SYSTEM_BUS_ADDRESS") ? getenv("DBUS_SYSTEM_BUS_ADDRESS") : "";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tavlio-test-bus", 1);
  std::vector<std::string> reasons;
  {
    AvahiAdvertiser advertiser;
    advertiser.onUnavailable = [&](std::string reason) { reasons.push_back(reason); };
    advertiser.advertise("Test host", "_kestrow._tcp", 7720);
    advertiser.advertise("Test host", "_kestrow._tcp", 7721);
    advertiser.withdraw();
    EXPECT_EQ(advertiser.establishedName(), "");
  }
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_NE(reasons[0].find("avahi-daemon"), std::string::npos) << reasons[0];
  if (saved.empty())
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  else
    setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
}

}  // namespace
}  // namespace tavlio
