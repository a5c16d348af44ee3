// PowerStatusProbes on Linux: UPower and logind first, the sysfs/procfs files below `root` when
// those services do not answer; thermal zones and network interfaces from the files.
#pragma once

#include <string>

#include "platform/power_status.h"

namespace tavlio {

class LinuxPowerStatus : public PowerStatusProbes {
 public:
  // useBus false: the files only (tests of the fallbacks, systems without a system bus).
  explicit LinuxPowerStatus(std::string root = "/", bool useBus = true)
      : root_(std::move(root)), useBus_(useBus) {}

  std::optional<int> batteryPercent() override;
  bool isOnACPower() override;
  bool isLidClosed() override;
  bool isTooWarm() override;
  std::optional<std::string> wakeAddress() override;
  std::optional<std::string> lanAddress() override;

 private:
  std::string root_;
  bool useBus_;
};

}  // namespace tavlio
