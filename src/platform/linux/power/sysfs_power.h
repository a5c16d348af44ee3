// The file-system fallbacks of the power probes, each below a root folder ("/" on a live
// system, a fixture tree in tests):
//   root/sys/class/power_supply   batteries (type Battery, not a device's own: scope Device)
//                                 and mains/USB adapters (online)
//   root/proc/acpi/button/lid/*/state    "state:      closed"
//   root/sys/class/thermal/thermal_zone* temp against trip_point_N_type / trip_point_N_temp
#pragma once

#include <optional>
#include <string>

namespace tavlio::sysfs_power {

struct Supplies {
  std::optional<int> battery;   // the first system battery's charge in percent
  std::optional<bool> onPower;  // none when nothing tells
};

Supplies readSupplies(const std::string& root);
// None when no lid is described there.
std::optional<bool> lidClosed(const std::string& root);
// A zone at or above one of its passive, hot or critical trip points.
bool tooWarm(const std::string& root);
// Percent from a fraction, rounded half away from zero; none when full is not above 0.
std::optional<int> percent(double now, double full);

}  // namespace tavlio::sysfs_power
