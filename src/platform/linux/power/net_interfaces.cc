/*
 * Works out which network interface carries the default route and which MAC and IPv4 addresses
 * belong to it. The kernel's route table gives the candidates in order of metric, sysfs tells
 * physical links from virtual ones and wired from wireless, and the choice is then made on plain
 * data. Routes and link details are read below `root`, but IPv4 addresses come from the running
 * system through getifaddrs.
 */
#include "platform/linux/power/net_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace tavlio::net_interfaces {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kRouteUp = 0x1;  // RTF_UP

std::string readFirstLine(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

std::optional<std::string> parseMac(const std::string& text) {
  unsigned b[6];
  char tail = 0;
  // Exactly six conversions must succeed; a seventh means that text follows the address.
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4],
                  &b[5], &tail) != 6)
    return std::nullopt;
  // The length check rejects short groups such as "1:2:3:4:5:6", which %2x would accept. An
  // all-zero address identifies no card.
  if (text.size() != 17 || std::all_of(b, b + 6, [](unsigned x) { return x == 0; }))
    return std::nullopt;
  char out[18];
  std::snprintf(out, sizeof out, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4],
                b[5]);
  return std::string(out);
}

bool physical(const Link& l) {
  return !l.loopback && !l.isVirtual;
}

fs::path netDir(const std::string& root) {
  return fs::path(root) / "sys/class/net";
}

}  // namespace

std::vector<DefaultRoute> parseDefaultRoutes(const std::string& text) {
  std::vector<DefaultRoute> routes;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
    if (!(f >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask))
      continue;
    unsigned long fl = std::strtoul(flags.c_str(), nullptr, 16);
    // A default route has both destination and mask zero. Flags are hexadecimal: "0003" has the up
    // bit set, "0002" does not.
    if (dest != "00000000" || mask != "00000000" || !(fl & kRouteUp))
      continue;
    routes.push_back({iface, static_cast<uint32_t>(std::strtoul(metric.c_str(), nullptr, 10))});
  }
  // The lowest metric is preferred, so 100 comes before 600. The stable sort keeps table order
  // among equal metrics.
  std::stable_sort(routes.begin(), routes.end(), [](const DefaultRoute& a, const DefaultRoute& b) {
    return a.metric < b.metric;
  });
  return routes;
}

Link readLink(const std::string& root, const std::string& name) {
  Link l;
  l.name = name;
  const fs::path dir = netDir(root) / name;
  std::error_code ec;
  // ARPHRD_LOOPBACK is 772.
  l.loopback = name == "lo" || readFirstLine(dir / "type") == "772";
  // Hardware interfaces have a `device` entry in sysfs; bridges, tunnels and the like do not.
  l.isVirtual = !fs::exists(dir / "device", ec);
  l.wireless = fs::exists(dir / "wireless", ec) || fs::exists(dir / "phy80211", ec);
  l.mac = parseMac(readFirstLine(dir / "address"));
  return l;
}

std::vector<std::string> linkNames(const std::string& root) {
  std::vector<std::string> names;
  std::error_code ec;
  // With `ec` a missing folder gives an empty list instead of an exception.
  for (const fs::directory_entry& e : fs::directory_iterator(netDir(root), ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Addresses chooseAddresses(const std::vector<DefaultRoute>& routes, const std::vector<Link>& links) {
  // Physical links in route order, each once even if it has several default routes. The pointers
  // refer into `links`, which must stay unchanged while they are used.
  std::vector<const Link*> carriers;
  for (const DefaultRoute& r : routes) {
    auto it = std::find_if(links.begin(), links.end(),
                           [&](const Link& l) { return l.name == r.interface; });
    if (it != links.end() && physical(*it) &&
        std::find(carriers.begin(), carriers.end(), &*it) == carriers.end())
      carriers.push_back(&*it);
  }
  Addresses a;
  for (const Link* l : carriers) {
    if (!a.lan && l->ipv4)
      a.lan = l->ipv4;
  }
  // Wired links come first for waking, whatever their metric. If wlan0 has metric 50 and eth0 100,
  // `lan` can be wlan0's address while `wake` is eth0's MAC. Wireless serves only when no wired
  // carrier has a MAC.
  for (const Link* l : carriers) {
    if (!l->wireless && l->mac) {
      a.wake = l->mac;
      break;
    }
  }
  if (!a.wake) {
    for (const Link* l : carriers) {
      if (l->mac) {
        a.wake = l->mac;
        break;
      }
    }
  }
  return a;
}

namespace {

std::string readAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string wiredInterface(const std::string& root) {
  for (const DefaultRoute& r : parseDefaultRoutes(readAll(fs::path(root) / "proc/net/route"))) {
    Link l = readLink(root, r.interface);
    if (physical(l) && !l.wireless)
      return l.name;
  }
  // No wired link carries a default route, so take the first by name, or return an empty string if
  // there is none.
  for (const std::string& name : linkNames(root)) {
    Link l = readLink(root, name);
    if (physical(l) && !l.wireless)
      return l.name;
  }
  return {};
}

Addresses currentAddresses(const std::string& root) {
  std::vector<DefaultRoute> routes = parseDefaultRoutes(readAll(fs::path(root) / "proc/net/route"));
  std::map<std::string, std::string> ipv4;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      // Entries may have no address, so the null test must precede the family test. The first IPv4
      // address listed for an interface is kept.
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || ipv4.count(i->ifa_name))
        continue;
      char text[INET_ADDRSTRLEN];
      auto* in = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
        ipv4[i->ifa_name] = text;
    }
    freeifaddrs(list);
  }
  std::vector<Link> links;
  for (const DefaultRoute& r : routes) {
    Link l = readLink(root, r.interface);
    auto it = ipv4.find(l.name);
    if (it != ipv4.end())
      l.ipv4 = it->second;
    // An interface with two routes is added twice, which chooseAddresses tolerates because its
    // search finds the first copy both times.
    links.push_back(std::move(l));
  }
  return chooseAddresses(routes, links);
}

}  // namespace tavlio::net_interfaces
