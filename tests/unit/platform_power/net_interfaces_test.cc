/*
 * Checks how a Linux machine's default routes and network links become two answers: the MAC
 * address to wake it by and the IPv4 address to reach it at. The first test parses route-table
 * text, the second chooses from ready-made routes and links, and the third reads links from a
 * FixtureTree laid out like /sys and /proc. The first two touch no files, so a failure there lies
 * in parsing or choosing, not in reading.
 */
#include <gtest/gtest.h>

#include "fixture_tree.h"
#include "platform/linux/power/net_interfaces.h"

namespace tavlio::net_interfaces {
namespace {

const char* kRouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT";

// Two of the four rows must drop out: the third has a non-zero destination, and tun0 has flags
// 0000, so it is not up although its metric of 50 is the lowest. The other two come back sorted by
// metric, 100 before 600, which reverses their order in the text.
TEST(NetInterfacesTest, DefaultRoutesAreUpZeroDestinationsInMetricOrder) {
  std::string text = std::string(kRouteHeader) +
                     "\n"
                     "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                     "enp3s0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                     "enp3s0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                     "tun0\t00000000\t00000000\t0000\t0\t0\t50\t00000000\t0\t0\t0\n";
  std::vector<DefaultRoute> r = parseDefaultRoutes(text);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].interface, "enp3s0");
  EXPECT_EQ(r[1].interface, "wlp2s0");
}

// The two addresses are chosen independently, so they may come from different links. Wake prefers
// a wired link over wifi whatever the metric; LAN takes the first route in the given order whose
// link has an IPv4 address.
TEST(NetInterfacesTest, ChoiceOfWakeAndLanAddresses) {
  // The three flags are, in order, loopback, virtual and wireless.
  Link wired{"enp3s0", false, false, false, "3c:22:fb:0a:1b:2c", "192.168.1.20"};
  Link wifi{"wlp2s0", false, false, true, "a0:b1:c2:d3:e4:f5", "192.168.1.21"};
  Link bridge{"docker0", false, true, false, "02:42:ac:11:00:01", "172.17.0.1"};
  Link lo{"lo", true, true, false, std::nullopt, "127.0.0.1"};
  Link wiredNoIp{"eno1", false, false, false, "3c:22:fb:00:00:01", std::nullopt};
  struct Case {
    const char* name;
    std::vector<DefaultRoute> routes;
    std::vector<Link> links;
    std::optional<std::string> wake, lan;
  } cases[] = {
      {"no default route", {}, {wired, wifi}, std::nullopt, std::nullopt},
      {"wired carries it", {{"enp3s0", 100}}, {wired, wifi}, wired.mac, wired.ipv4},
      {"wifi first by metric: LAN from wifi, wake still wired",
       {{"wlp2s0", 50}, {"enp3s0", 100}},
       {wired, wifi},
       wired.mac,
       wifi.ipv4},
      {"wifi only", {{"wlp2s0", 600}}, {wired, wifi}, wifi.mac, wifi.ipv4},
      {"virtual and loopback never count",
       {{"docker0", 0}, {"lo", 0}},
       {bridge, lo},
       std::nullopt,
       std::nullopt},
      {"a wired link without IPv4 still wakes; LAN from the next",
       {{"eno1", 10}, {"wlp2s0", 600}},
       {wiredNoIp, wifi},
       wiredNoIp.mac,
       wifi.ipv4},
  };
  for (const Case& c : cases) {
    Addresses a = chooseAddresses(c.routes, c.links);
    EXPECT_EQ(a.wake, c.wake) << c.name;
    EXPECT_EQ(a.lan, c.lan) << c.name;
  }
}

TEST(NetInterfacesTest, LinksAsSysfsDescribesThem) {
  FixtureTree t;
  // Written in upper case and expected back in lower case below.
  t.write("sys/class/net/enp3s0/address", "3C:22:FB:0A:1B:2C");
  // The device entry marks a link as physical; veth1 has an address but no such entry, so it must
  // read as virtual.
  t.dir("sys/class/net/enp3s0/device");
  t.write("sys/class/net/wlp2s0/address", "a0:b1:c2:d3:e4:f5");
  t.dir("sys/class/net/wlp2s0/device");
  t.dir("sys/class/net/wlp2s0/wireless");
  t.write("sys/class/net/veth1/address", "6e:00:00:00:00:01");
  t.write("sys/class/net/lo/address", "00:00:00:00:00:00");
  t.write("sys/class/net/lo/type", "772");
  t.write("sys/class/net/ib0/address", "80:00:02:08:fe:80:00:00:00:00:00:00:00:02:c9:03");
  t.dir("sys/class/net/ib0/device");
  t.write("proc/net/route", std::string(kRouteHeader) +
                                "\nwlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0");

  Link e = readLink(t.root(), "enp3s0");
  EXPECT_FALSE(e.isVirtual || e.wireless || e.loopback);
  EXPECT_EQ(e.mac, "3c:22:fb:0a:1b:2c");
  EXPECT_TRUE(readLink(t.root(), "wlp2s0").wireless);
  EXPECT_TRUE(readLink(t.root(), "veth1").isVirtual);
  Link lo = readLink(t.root(), "lo");
  EXPECT_TRUE(lo.loopback);
  EXPECT_FALSE(lo.mac) << "an all-zero address is none";
  EXPECT_FALSE(readLink(t.root(), "ib0").mac) << "not six bytes";
  // The default route is on wifi: Wake-on-LAN goes to the first physical wired link instead.
  EXPECT_EQ(wiredInterface(t.root()), "enp3s0");
}

}  // namespace
}  // namespace tavlio::net_interfaces
