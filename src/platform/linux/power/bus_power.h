// The power probes' first choice: UPower's display device and logind's LidClosed on the system
// bus (DBUS_SYSTEM_BUS_ADDRESS when set). Each call opens its own connection, so these are safe
// from any thread. None when the service or the property is not there.
#pragma once

#include <optional>

namespace tavlio::bus_power {

struct UPowerReading {
  std::optional<int> battery;  // the display device when it is a present battery
  bool onPower = true;         // not OnBattery
};

std::optional<UPowerReading> readUPower();
std::optional<bool> logindLidClosed();

}  // namespace tavlio::bus_power
