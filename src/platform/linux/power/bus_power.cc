/*
 * Reads power state from UPower and logind as D-Bus properties on the system bus. Each public
 * function opens a connection, fetches its properties through one helper and closes the connection
 * on return. An empty result means that no answer came, which lets the caller turn to another
 * source.
 */
#include "platform/linux/power/bus_power.h"

#include <systemd/sd-bus.h>

#include <cmath>
#include <memory>

namespace tavlio::bus_power {

namespace {

constexpr uint32_t kUPowerBattery = 2;  // UPower's device Type for a battery

struct Bus {
  sd_bus* bus = nullptr;
  Bus() {
    if (sd_bus_open_system(&bus) < 0)
      bus = nullptr;
  }
  // Accepts the null left by a failed open.
  ~Bus() { sd_bus_flush_close_unref(bus); }
};

// T must have the size sd-bus writes for `type`: int for 'b', uint32_t for 'u', double for 'd'. A
// mismatch would corrupt memory, as the value goes through an untyped pointer.
template <typename T>
std::optional<T> property(sd_bus* bus,
                          const char* service,
                          const char* path,
                          const char* interface,
                          const char* name,
                          char type) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  T value{};
  int r = sd_bus_get_property_trivial(bus, service, path, interface, name, &error, type, &value);
  sd_bus_error_free(&error);
  if (r < 0)
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<UPowerReading> readUPower() {
  Bus b;
  if (!b.bus)
    return std::nullopt;
  const char* svc = "org.freedesktop.UPower";
  std::optional<int> onBattery =
      property<int>(b.bus, svc, "/org/freedesktop/UPower", svc, "OnBattery", 'b');
  // OnBattery decides whether there is a reading at all; the device properties below may be
  // missing and only leave `battery` empty.
  if (!onBattery)
    return std::nullopt;
  UPowerReading reading;
  reading.onPower = !*onBattery;
  const char* display = "/org/freedesktop/UPower/devices/DisplayDevice";
  const char* device = "org.freedesktop.UPower.Device";
  std::optional<uint32_t> type = property<uint32_t>(b.bus, svc, display, device, "Type", 'u');
  std::optional<int> present = property<int>(b.bus, svc, display, device, "IsPresent", 'b');
  std::optional<double> pct = property<double>(b.bus, svc, display, device, "Percentage", 'd');
  // An empty `type` compares unequal, so a failed read counts as no battery. A percentage of 79.5
  // is rounded to 80.
  if (type == kUPowerBattery && present.value_or(0) && pct && std::isfinite(*pct))
    reading.battery = static_cast<int>(std::round(*pct));
  return reading;
}

std::optional<bool> logindLidClosed() {
  Bus b;
  if (!b.bus)
    return std::nullopt;
  std::optional<int> closed =
      property<int>(b.bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                    "org.freedesktop.login1.Manager", "LidClosed", 'b');
  if (!closed)
    return std::nullopt;
  return *closed != 0;
}

}  // namespace tavlio::bus_power
