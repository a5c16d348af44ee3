// Wake-on-LAN for the helper: WolDevice reads and writes one interface's wake options (the
// ethtool calls on Linux, a fake in tests); WakeOnLanKeeper turns magic-packet wake on and later
// puts back exactly what it found. Used on the helper's queue only.
#pragma once

#include <cstdint>
#include <optional>

namespace tavlio {

class WolDevice {
 public:
  struct Options {
    uint32_t supported = 0;  // the wake kinds the interface can do
    uint32_t enabled = 0;    // the kinds switched on
  };
  // The same bit the kernel uses for "wake on magic packet".
  static constexpr uint32_t kWakeMagic = 1u << 5;

  virtual ~WolDevice() = default;
  // None when there is no such interface or it cannot be asked.
  virtual std::optional<Options> read() = 0;
  virtual bool write(uint32_t enabled) = 0;
};

class WakeOnLanKeeper {
 public:
  // device may be null: there is no wired interface, so waking by network cannot be enabled.
  explicit WakeOnLanKeeper(WolDevice* device) : device_(device) {}

  // True when magic-packet wake is on afterwards (already on, or switched on now).
  bool enable();
  // When enable() changed the setting, writes back the options it found; otherwise nothing.
  void restore();
  bool changedByUs() const { return previous_.has_value(); }

 private:
  WolDevice* device_;
  std::optional<uint32_t> previous_;  // the options found, while ours are in force
};

}  // namespace tavlio
