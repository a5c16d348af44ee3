// power_probe: prints the live probes as "name value" lines (value "none" when absent), for the
// tests against mocked UPower and logind.
#include <cstdio>

#include "platform/linux/power/linux_power_status.h"

int main() {
  tavlio::LinuxPowerStatus p;
  std::optional<int> battery = p.batteryPercent();
  battery ? std::printf("battery %d\n", *battery) : std::printf("battery none\n");
  std::printf("onPower %s\n", p.isOnACPower() ? "true" : "false");
  std::printf("lidClosed %s\n", p.isLidClosed() ? "true" : "false");
  return 0;
}
