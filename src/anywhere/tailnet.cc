/*
 * Returns the first address that passes the interface and range checks, in dotted form, or nullopt
 * when none does.
 */
#include "anywhere/tailnet.h"

namespace tavlio {

std::optional<std::string> tailnetAddress(const std::vector<InterfaceAddress>& addresses) {
  for (const auto& a : addresses) {
    if (!a.up || !a.ipv4)
      continue;
    if (!(a.tun || a.name.rfind("tailscale", 0) == 0))
      continue;
    // 100.64.0.0/10: the shared address space tailnets number their machines from.
    if (a.v4[0] != 100 || a.v4[1] < 64 || a.v4[1] > 127)
      continue;
    return std::to_string(a.v4[0]) + "." + std::to_string(a.v4[1]) + "." +
           std::to_string(a.v4[2]) + "." + std::to_string(a.v4[3]);
  }
  return std::nullopt;
}

}  // namespace tavlio
