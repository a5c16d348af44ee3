// WolDevice through the ethtool ioctl (ETHTOOL_GWOL / ETHTOOL_SWOL) on one named interface.
#pragma once

#include <string>

#include "helper/wake_on_lan.h"

namespace tavlio {

class EthtoolWolDevice : public WolDevice {
 public:
  explicit EthtoolWolDevice(std::string interface) : interface_(std::move(interface)) {}
  std::optional<Options> read() override;
  bool write(uint32_t enabled) override;
  const std::string& interface() const { return interface_; }

 private:
  std::string interface_;
};

}  // namespace tavlio
