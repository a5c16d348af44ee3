/*
 * Answers power questions from the system bus when allowed, and from files below `root_` when the
 * bus gives no answer. Nothing is cached, so each call probes afresh.
 */
#include "platform/linux/power/linux_power_status.h"

#include "platform/linux/power/bus_power.h"
#include "platform/linux/power/net_interfaces.h"
#include "platform/linux/power/sysfs_power.h"

namespace tavlio {

std::optional<int> LinuxPowerStatus::batteryPercent() {
  if (useBus_) {
    // A reading without a battery is still an answer: it returns nullopt and the files are not
    // consulted.
    if (std::optional<bus_power::UPowerReading> r = bus_power::readUPower())
      return r->battery;
  }
  return sysfs_power::readSupplies(root_).battery;
}

bool LinuxPowerStatus::isOnACPower() {
  if (useBus_) {
    if (std::optional<bus_power::UPowerReading> r = bus_power::readUPower())
      return r->onPower;
  }
  // With no source at all the machine counts as plugged in.
  return sysfs_power::readSupplies(root_).onPower.value_or(true);
}

bool LinuxPowerStatus::isLidClosed() {
  if (useBus_) {
    if (std::optional<bool> closed = bus_power::logindLidClosed())
      return *closed;
  }
  return sysfs_power::lidClosed(root_).value_or(false);
}

bool LinuxPowerStatus::isTooWarm() {
  return sysfs_power::tooWarm(root_);
}

std::optional<std::string> LinuxPowerStatus::wakeAddress() {
  return net_interfaces::currentAddresses(root_).wake;
}

std::optional<std::string> LinuxPowerStatus::lanAddress() {
  return net_interfaces::currentAddresses(root_).lan;
}

}  // namespace tavlio
