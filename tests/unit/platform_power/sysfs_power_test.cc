/*
 * Checks the battery, power source, lid and heat answers of LinuxPowerStatus against small sets of
 * made-up /sys and /proc files. Each test is a table of cases; a case writes its files into a
 * FixtureTree of its own, hands the tree's root to the probe with bus use switched off, and
 * compares the answer. As the tree is new for each case, no file carries over to the next one.
 */
#include <gtest/gtest.h>

#include <map>

#include "fixture_tree.h"
#include "platform/linux/power/linux_power_status.h"
#include "platform/linux/power/sysfs_power.h"

namespace tavlio {
namespace {

using Files = std::map<std::string, std::string>;
// Has no leading slash, so that FixtureTree puts it below its root, and ends in one, so that a
// supply's name can follow directly.
const std::string kPs = "sys/class/power_supply/";

// The percentage is the present charge over the full one, rounded: 1000 of 3000 is 33.3 and gives
// 33, 1 of 8 is 12.5 and gives 13. Energy and charge files serve alike. A full value of 0 allows
// no division, so the capacity file's 57 is used.
TEST(SysfsPowerTest, BatteryAndPowerSourceFromPowerSupplies) {
  struct Case {
    const char* name;
    Files files;
    // Empty when no battery counts as the computer's own. A supply with scope "Device" or present
    // "0" is passed over even though it has a capacity file.
    std::optional<int> battery;
    // One online supply, Mains or USB, is enough for true, even beside an offline adapter and a
    // battery that says Discharging. Without one, an offline adapter or a discharging battery
    // gives false. With no evidence either way, as on a bare desktop, the answer is true.
    bool onPower;
  } cases[] = {
      {"desktop: nothing at all", {}, std::nullopt, true},
      {"desktop with a mains supply",
       {{kPs + "AC/type", "Mains"}, {kPs + "AC/online", "1"}},
       std::nullopt,
       true},
      {"laptop on battery: 1 of 3 units is 33",
       {{kPs + "AC/type", "Mains"},
        {kPs + "AC/online", "0"},
        {kPs + "BAT0/type", "Battery"},
        {kPs + "BAT0/energy_now", "1000"},
        {kPs + "BAT0/energy_full", "3000"}},
       33,
       false},
      {"1 of 8 units rounds half away from zero to 13",
       {{kPs + "BAT0/type", "Battery"},
        {kPs + "BAT0/charge_now", "1"},
        {kPs + "BAT0/charge_full", "8"},
        {kPs + "BAT0/status", "Charging"}},
       13,
       true},
      {"no adapter, battery discharging",
       {{kPs + "BAT1/type", "Battery"},
        {kPs + "BAT1/capacity", "42"},
        {kPs + "BAT1/status", "Discharging"}},
       42,
       false},
      {"a mouse's battery is not the computer's",
       {{kPs + "hidpp_battery_0/type", "Battery"},
        {kPs + "hidpp_battery_0/scope", "Device"},
        {kPs + "hidpp_battery_0/capacity", "80"},
        {kPs + "hidpp_battery_0/status", "Discharging"}},
       std::nullopt,
       true},
      {"a zero full charge falls back to capacity",
       {{kPs + "BAT0/type", "Battery"},
        {kPs + "BAT0/energy_now", "5"},
        {kPs + "BAT0/energy_full", "0"},
        {kPs + "BAT0/capacity", "57"}},
       57,
       true},
      {"an empty bay is no battery",
       {{kPs + "BAT0/type", "Battery"}, {kPs + "BAT0/present", "0"}, {kPs + "BAT0/capacity", "0"}},
       std::nullopt,
       true},
      {"USB-C charging counts as power",
       {{kPs + "ucsi-source-psy-1/type", "USB"},
        {kPs + "ucsi-source-psy-1/online", "1"},
        {kPs + "AC/type", "Mains"},
        {kPs + "AC/online", "0"},
        {kPs + "BAT0/type", "Battery"},
        {kPs + "BAT0/capacity", "70"},
        {kPs + "BAT0/status", "Discharging"}},
       70,
       true},
  };
  for (const Case& c : cases) {
    FixtureTree tree;
    // Made for each case, so the one without files meets an empty folder rather than a missing
    // one.
    tree.dir("sys/class/power_supply");
    for (const auto& [path, text] : c.files)
      tree.write(path, text);
    // Declared after the tree and so destroyed before it; the files are still there for both
    // questions below.
    LinuxPowerStatus probes(tree.root(), /*useBus=*/false);
    EXPECT_EQ(probes.batteryPercent(), c.battery) << c.name;
    EXPECT_EQ(probes.isOnACPower(), c.onPower) << c.name;
  }
}

// The lid's folder name varies (LID0, LID), and so does the run of spaces after "state:", so
// neither may be relied on. Without a lid the answer is "not closed".
TEST(SysfsPowerTest, LidFromAcpiButtonState) {
  struct Case {
    const char* name;
    Files files;
    bool closed;
  } cases[] = {
      {"no lid", {}, false},
      {"open", {{"proc/acpi/button/lid/LID0/state", "state:      open"}}, false},
      {"closed", {{"proc/acpi/button/lid/LID0/state", "state:      closed"}}, true},
      {"closed under another name", {{"proc/acpi/button/lid/LID/state", "state: closed"}}, true},
  };
  for (const Case& c : cases) {
    FixtureTree tree;
    for (const auto& [path, text] : c.files)
      tree.write(path, text);
    EXPECT_EQ(LinuxPowerStatus(tree.root(), false).isLidClosed(), c.closed) << c.name;
  }
}

// Temperatures are in thousandths of a degree Celsius, as the kernel reports them. The comparison
// includes the trip point itself: 84999 against a passive 85000 is fine, 85000 is too warm. Active
// points are passed over, so 60000 above an active 50000 gives no warning.
TEST(SysfsPowerTest, TooWarmAtOrAbovePassiveOrHotTripPoints) {
  const std::string z = "sys/class/thermal/thermal_zone0/";
  struct Case {
    const char* name;
    Files files;
    // True needs one passive or hot point above 0 that is reached, at whatever index: 96000 passes
    // the hot 95000 of point 1. If a point at 0 counted, 30000 would be too warm; if
    // cooling_device0 were read as a zone, its 99000 would exceed the hot point of 1.
    bool warm;
  } cases[] = {
      {"no zones", {}, false},
      {"below passive",
       {{z + "temp", "84999"},
        {z + "trip_point_0_type", "passive"},
        {z + "trip_point_0_temp", "85000"}},
       false},
      {"at passive",
       {{z + "temp", "85000"},
        {z + "trip_point_0_type", "passive"},
        {z + "trip_point_0_temp", "85000"}},
       true},
      {"an active (fan) trip point is no heat warning",
       {{z + "temp", "60000"},
        {z + "trip_point_0_type", "active"},
        {z + "trip_point_0_temp", "50000"},
        {z + "trip_point_1_type", "critical"},
        {z + "trip_point_1_temp", "105000"}},
       false},
      {"hot on the second trip point",
       {{z + "temp", "96000"},
        {z + "trip_point_0_type", "active"},
        {z + "trip_point_0_temp", "50000"},
        {z + "trip_point_1_type", "hot"},
        {z + "trip_point_1_temp", "95000"}},
       true},
      {"an unused trip point at 0 does not count",
       {{z + "temp", "30000"},
        {z + "trip_point_0_type", "passive"},
        {z + "trip_point_0_temp", "0"}},
       false},
      {"a cooling device folder beside the zones is ignored",
       {{"sys/class/thermal/cooling_device0/temp", "99000"},
        {"sys/class/thermal/cooling_device0/trip_point_0_type", "hot"},
        {"sys/class/thermal/cooling_device0/trip_point_0_temp", "1"}},
       false},
  };
  for (const Case& c : cases) {
    FixtureTree tree;
    for (const auto& [path, text] : c.files)
      tree.write(path, text);
    EXPECT_EQ(LinuxPowerStatus(tree.root(), false).isTooWarm(), c.warm) << c.name;
  }
}

}  // namespace
}  // namespace tavlio
