// The interface addresses from getifaddrs; an interface counts as TUN when sysfs says so
// (/sys/class/net/NAME/tun_flags).
#pragma once

#include "platform/interface_addresses.h"

namespace tavlio {

class SystemInterfaceAddresses : public InterfaceAddresses {
 public:
  std::vector<InterfaceAddress> list() override;
};

}  // namespace tavlio
