// Probes of the computer's state for the status the phone sees: battery, power source, lid,
// warmth and the addresses the phone can wake or reach it at. Pure reads: every call returns a
// fresh value; callable from any thread. Each falls back silently (no battery: none; unknown
// power source: on power; unknown lid: open; no interface: none).
#pragma once

#include <optional>
#include <string>

namespace tavlio {

class PowerStatusProbes {
 public:
  virtual ~PowerStatusProbes() = default;
  // Charge of the internal battery in percent, rounded half away from zero.
  virtual std::optional<int> batteryPercent() = 0;
  virtual bool isOnACPower() = 0;
  virtual bool isLidClosed() = 0;
  // A thermal zone is at or above a trip point that calls for throttling or worse.
  virtual bool isTooWarm() = 0;
  // "3c:22:fb:0a:1b:2c" of the interface the computer can be woken through.
  virtual std::optional<std::string> wakeAddress() = 0;
  // The numeric IPv4 address under which the local network reaches it.
  virtual std::optional<std::string> lanAddress() = 0;
};

}  // namespace tavlio
