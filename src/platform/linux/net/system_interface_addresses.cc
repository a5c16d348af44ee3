/*
 * Lists what getifaddrs reports, one entry for each address record, so an interface with several
 * addresses appears several times; if the call fails the list is empty.
 */
#include "platform/linux/net/system_interface_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstring>

namespace tavlio {

std::vector<InterfaceAddress> SystemInterfaceAddresses::list() {
  std::vector<InterfaceAddress> out;
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0)
    return out;
  for (ifaddrs* a = all; a; a = a->ifa_next) {
    if (!a->ifa_name)
      continue;
    InterfaceAddress entry;
    entry.name = a->ifa_name;
    entry.up = (a->ifa_flags & IFF_UP) != 0;
    // Names come from the kernel: no path separators, at most IFNAMSIZ.
    if (entry.name.find('/') == std::string::npos && entry.name != "." && entry.name != "..") {
      // The kernel offers this attribute for tun/tap devices only, so its existence is the answer
      // and its content is not read.
      struct stat st;
      entry.tun = stat(("/sys/class/net/" + entry.name + "/tun_flags").c_str(), &st) == 0;
    }
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
      entry.ipv4 = true;
      const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      std::memcpy(entry.v4.data(), &sin->sin_addr.s_addr, 4);
    }
    out.push_back(std::move(entry));
  }
  freeifaddrs(all);
  return out;
}

}  // namespace tavlio
