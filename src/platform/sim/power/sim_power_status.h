// Simulated PowerStatusProbes: the answers are plain fields a test sets. Defaults: a desktop
// without battery on mains, lid open, cool, no addresses.
#pragma once

#include "platform/power_status.h"

namespace tavlio {

class SimPowerStatus : public PowerStatusProbes {
 public:
  std::optional<int> batteryPercent() override { return battery; }
  bool isOnACPower() override { return onPower; }
  bool isLidClosed() override { return lidClosed; }
  bool isTooWarm() override { return tooWarm; }
  std::optional<std::string> wakeAddress() override { return wake; }
  std::optional<std::string> lanAddress() override { return lan; }

  std::optional<int> battery;
  bool onPower = true;
  bool lidClosed = false;
  bool tooWarm = false;
  std::optional<std::string> wake;
  std::optional<std::string> lan;
};

}  // namespace tavlio
