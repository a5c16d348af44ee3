/*
 * Checks which interface address tailnetAddress() picks from a list built by hand with v4(): the
 * first one that passes its tests on state, kind and range.
 */
#include "anywhere/tailnet.h"

#include <gtest/gtest.h>

namespace tavlio {
namespace {

InterfaceAddress v4(std::string name, std::array<uint8_t, 4> a, bool up = true, bool tun = false) {
  InterfaceAddress i;
  i.name = std::move(name);
  i.up = up;
  i.tun = tun;
  i.ipv4 = true;
  i.v4 = a;
  return i;
}

TEST(TailnetAddress, TheFirstUpTailnetInterfaceInTheShared100_64Range) {
  InterfaceAddress v6 = v4("tailscale0", {100, 100, 1, 1});
  // The bytes stay in range, so only this flag can rule the entry out.
  v6.ipv4 = false;
  struct Case {
    const char* what;
    std::vector<InterfaceAddress> list;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"tailscale interface", {v4("tailscale0", {100, 101, 2, 3})}, "100.101.2.3"},
      {"lower edge", {v4("tailscale0", {100, 64, 0, 1})}, "100.64.0.1"},
      {"upper edge", {v4("tailscale0", {100, 127, 255, 254})}, "100.127.255.254"},
      {"outside the /10", {v4("tailscale0", {100, 128, 0, 1})}, std::nullopt},
      {"below the /10", {v4("tailscale0", {100, 63, 0, 1})}, std::nullopt},
      {"private range", {v4("tailscale0", {10, 101, 0, 1})}, std::nullopt},
      {"any tun interface", {v4("wg0", {100, 90, 0, 7}, true, true)}, "100.90.0.7"},
      {"ethernet in range", {v4("eth0", {100, 100, 0, 1})}, std::nullopt},
      {"down", {v4("tailscale0", {100, 100, 0, 1}, false)}, std::nullopt},
      {"IPv6 only", {v6}, std::nullopt},
      {"first wins",
       {v4("eth0", {192, 168, 1, 2}), v4("tailscale0", {100, 70, 0, 1}),
        v4("tun1", {100, 71, 0, 1}, true, true)},
       "100.70.0.1"},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tailnetAddress(c.list), c.expected) << c.what;
}

}  // namespace
}  // namespace tavlio
