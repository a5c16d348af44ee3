// Which network interfaces the status reports: the ones that carry a default IPv4 route
// (/proc/net/route), described from /sys/class/net. Loopback and virtual interfaces (bridges,
// veth, tun, docker...: no "device" entry in sysfs) never count; a wired interface is preferred
// for the wake address. Every path is below `root` ("/" on a live system, a fixture in tests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavlio::net_interfaces {

struct DefaultRoute {
  std::string interface;
  uint32_t metric = 0;
};

struct Link {
  std::string name;
  bool loopback = false;
  bool isVirtual = false;
  bool wireless = false;
  std::optional<std::string> mac;   // "3c:22:fb:0a:1b:2c"; none when not six bytes or all zero
  std::optional<std::string> ipv4;  // numeric, filled in from getifaddrs
};

struct Addresses {
  std::optional<std::string> wake;
  std::optional<std::string> lan;
};

// The up default routes (destination and mask 0) of a /proc/net/route text, in metric order.
std::vector<DefaultRoute> parseDefaultRoutes(const std::string& procNetRoute);
// A link as sysfs describes it under root/sys/class/net/NAME (no ipv4).
Link readLink(const std::string& root, const std::string& name);
// The names under root/sys/class/net.
std::vector<std::string> linkNames(const std::string& root);
// Wake: the first wired default-route link with a MAC, else the first such link of any kind.
// LAN: the IPv4 address of the first default-route link that has one. Only physical links.
Addresses chooseAddresses(const std::vector<DefaultRoute>& routes, const std::vector<Link>& links);
// The wired interface Wake-on-LAN should be set on: the wired default-route link, else the first
// physical wired link in name order; empty when there is none.
std::string wiredInterface(const std::string& root);
// Both addresses of the live system (ipv4 from getifaddrs).
Addresses currentAddresses(const std::string& root);

}  // namespace tavlio::net_interfaces
