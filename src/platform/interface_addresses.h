// The addresses of this computer's network interfaces, in the system's order. Synchronous and
// cheap; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tavlio {

struct InterfaceAddress {
  std::string name;
  bool up = false;
  bool tun = false;  // a layer-3 tunnel device (TUN)
  bool ipv4 = false;
  std::array<uint8_t, 4> v4{};  // when ipv4
};

class InterfaceAddresses {
 public:
  virtual ~InterfaceAddresses() = default;
  // Empty when the system cannot list them.
  virtual std::vector<InterfaceAddress> list() = 0;
};

}  // namespace tavlio
