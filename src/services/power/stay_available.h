// StayAvailablePolicy: keeps the computer from idle sleep as the "stayAvailable" setting says,
// independently of sessions and of lid-closed mode: `always` holds, `never` lets go, `onPower`
// holds while the computer runs on mains (or its power source is unknown). A watch on the main
// queue looks at the power source every few seconds, from the first apply() on, for the life
// of the policy, and brings the hold in line when it changed. Main queue only; the queue, the
// probes and the power control must outlive it.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/serial_queue.h"
#include "platform/power_control.h"
#include "platform/power_status.h"

namespace tavlio {

enum class StayAvailableMode { onPower, always, never };

// The stored setting: "always" and "never" by name, anything else (or nothing) onPower.
StayAvailableMode stayAvailableModeFromStored(std::optional<std::string_view> stored);

class StayAvailablePolicy {
 public:
  static constexpr double kPowerSourcePoll = 5.0;
  static constexpr const char* kHoldReason = "Tavlio: ready for your phone";

  StayAvailablePolicy(SerialQueue& mainQueue, PowerStatusProbes& probes, PowerControl& power);
  ~StayAvailablePolicy();

  // Stores the mode, starts the power-source watch if it is not running, and takes or drops
  // the hold as the mode and the power source now say. At start-up and on every change of the
  // setting.
  void apply(StayAvailableMode mode);

  bool holding() const { return hold_ != nullptr; }
  StayAvailableMode mode() const { return mode_; }

 private:
  void bringInLine(bool onPower);
  void watchTick();

  SerialQueue& main_;
  PowerStatusProbes& probes_;
  PowerControl& power_;
  StayAvailableMode mode_ = StayAvailableMode::onPower;
  std::unique_ptr<SleepHold> hold_;
  std::unique_ptr<RepeatingTimer> watch_;
  std::optional<bool> lastOnPower_;
};

}  // namespace tavlio
