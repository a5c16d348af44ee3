/*
 * Reads and writes one interface's wake options by passing the kernel an ethtool_wolinfo in an
 * ioctl, over a socket opened just for that call; any failure comes back as none or false.
 */
#include "helper/ethtool_wol_device.h"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tavlio {

static_assert(WolDevice::kWakeMagic == WAKE_MAGIC);

namespace {

bool ethtool(const std::string& interface, ethtool_wolinfo& info) {
  // IFNAMSIZ (16) counts the terminator, so a name has at most 15 characters and the copy below
  // fits ifr_name.
  if (interface.empty() || interface.size() >= IFNAMSIZ)
    return false;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0)
    return false;
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, interface.c_str(), interface.size() + 1);
  ifr.ifr_data = reinterpret_cast<char*>(&info);
  const bool ok = ::ioctl(s, SIOCETHTOOL, &ifr) == 0;
  ::close(s);
  return ok;
}

}  // namespace

std::optional<WolDevice::Options> EthtoolWolDevice::read() {
  ethtool_wolinfo info{};
  info.cmd = ETHTOOL_GWOL;
  if (!ethtool(interface_, info))
    return std::nullopt;
  return Options{info.supported, info.wolopts};
}

bool EthtoolWolDevice::write(uint32_t enabled) {
  ethtool_wolinfo info{};
  info.cmd = ETHTOOL_SWOL;
  info.wolopts = enabled;
  return ethtool(interface_, info);
}

}  // namespace tavlio
