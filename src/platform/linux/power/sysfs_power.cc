/*
 * Turns one-line sysfs and procfs text files into charge, external power, lid and heat answers.
 * Small helpers read a first line, a number or a sorted directory listing, and what is absent or
 * malformed becomes an empty optional or list, so the probes above them skip it and go on. Nothing
 * is kept between calls.
 */
#include "platform/linux/power/sysfs_power.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

namespace tavlio::sysfs_power {

namespace fs = std::filesystem;

namespace {

// Only the first line counts, without trailing spaces or carriage returns. An empty file gives
// none, a blank line an empty string.
std::optional<std::string> line(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  if (!in || !std::getline(in, s))
    return std::nullopt;
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r'))
    s.pop_back();
  return s;
}

// The whole line has to be a number: "85" parses, while "85 %" leaves text after the digits and
// gives none.
std::optional<double> number(const fs::path& p) {
  std::optional<std::string> s = line(p);
  if (!s || s->empty())
    return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s->c_str(), &end);
  if (end == s->c_str() || *end != '\0')
    return std::nullopt;
  return v;
}

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // With the error code passed in, a folder that cannot be opened yields no entries instead of
  // throwing.
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
    out.push_back(e.path());
  // Directory order is unspecified; sorting makes "the first battery" the same one at every call,
  // BAT0 before BAT1.
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<int> batteryCharge(const fs::path& d) {
  // Only an explicit 0 means an empty bay; a battery without this file is taken as present.
  if (std::optional<double> present = number(d / "present"); present && *present == 0)
    return std::nullopt;
  for (const char* kind : {"energy", "charge"}) {
    std::optional<double> now = number(d / (std::string(kind) + "_now"));
    std::optional<double> full = number(d / (std::string(kind) + "_full"));
    if (now && full)
      if (std::optional<int> p = percent(*now, *full))
        return p;
  }
  if (std::optional<double> capacity = number(d / "capacity"))
    return static_cast<int>(std::lround(*capacity));
  return std::nullopt;
}

}  // namespace

std::optional<int> percent(double now, double full) {
  if (!(full > 0))
    return std::nullopt;
  // 1 of 8 is 12.5 and gives 13.
  return static_cast<int>(std::round(now / full * 100.0));
}

Supplies readSupplies(const std::string& root) {
  Supplies s;
  bool sawAdapter = false, adapterOnline = false;
  std::optional<std::string> batteryStatus;
  for (const fs::path& d : entries(fs::path(root) / "sys/class/power_supply")) {
    const std::string type = line(d / "type").value_or("");
    if (type == "Mains" || type == "USB") {
      std::optional<double> online = number(d / "online");
      if (online) {
        sawAdapter = true;
        adapterOnline = adapterOnline || *online != 0;
      }
    } else if (type == "Battery" && line(d / "scope").value_or("") != "Device" && !s.battery) {
      // A battery without a readable charge leaves this empty, so the next one is tried; the
      // status is then taken from the battery that gave the charge.
      s.battery = batteryCharge(d);
      if (s.battery)
        batteryStatus = line(d / "status");
    }
  }
  // Adapters outrank the battery's status. With none readable, any status but "Discharging" counts
  // as power, "Full" included.
  if (sawAdapter)
    s.onPower = adapterOnline;
  else if (batteryStatus)
    s.onPower = *batteryStatus != "Discharging";
  return s;
}

std::optional<bool> lidClosed(const std::string& root) {
  for (const fs::path& d : entries(fs::path(root) / "proc/acpi/button/lid")) {
    std::optional<std::string> state = line(d / "state");
    if (!state)
      continue;
    return state->find("closed") != std::string::npos;
  }
  return std::nullopt;
}

bool tooWarm(const std::string& root) {
  for (const fs::path& zone : entries(fs::path(root) / "sys/class/thermal")) {
    if (zone.filename().string().rfind("thermal_zone", 0) != 0)
      continue;
    std::optional<double> temp = number(zone / "temp");
    if (!temp)
      continue;
    for (int i = 0; i < 32; ++i) {
      const std::string n = "trip_point_" + std::to_string(i);
      std::optional<std::string> type = line(zone / (n + "_type"));
      // Trip points are numbered from 0 without gaps, so the first missing type ends this zone.
      if (!type)
        break;
      if (*type != "passive" && *type != "hot" && *type != "critical")
        continue;
      std::optional<double> trip = number(zone / (n + "_temp"));
      // Firmware leaves unused trip points at 0 or below.
      if (trip && *trip > 0 && *temp >= *trip)
        return true;
    }
  }
  return false;
}

}  // namespace tavlio::sysfs_power
