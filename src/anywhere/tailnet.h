// The tailnet address: the IPv4 address in 100.64.0.0/10 on an up interface whose name begins
// with "tailscale", or on any up TUN interface; the first in the system's order. Never stored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/interface_addresses.h"

namespace tavlio {

std::optional<std::string> tailnetAddress(const std::vector<InterfaceAddress>& addresses);

}  // namespace tavlio
