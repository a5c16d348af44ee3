/*
 * Holds off idle sleep according to a mode and the power source. apply and the timer's watchTick
 * both read the source, remember it and end in bringInLine, the one place where the hold is taken
 * or dropped by mode.
 */
#include "services/power/stay_available.h"

namespace tavlio {

StayAvailableMode stayAvailableModeFromStored(std::optional<std::string_view> stored) {
  // An empty optional equals no string, so a missing setting falls through to onPower.
  if (stored == "always")
    return StayAvailableMode::always;
  if (stored == "never")
    return StayAvailableMode::never;
  return StayAvailableMode::onPower;
}

StayAvailablePolicy::StayAvailablePolicy(SerialQueue& mainQueue,
                                         PowerStatusProbes& probes,
                                         PowerControl& power)
    : main_(mainQueue), probes_(probes), power_(power) {}

StayAvailablePolicy::~StayAvailablePolicy() {
  if (watch_)
    watch_->cancel();
}

void StayAvailablePolicy::apply(StayAvailableMode mode) {
  mode_ = mode;
  if (!watch_) {
    watch_ = std::make_unique<RepeatingTimer>(main_, kPowerSourcePoll, kPowerSourcePoll,
                                              [this] { watchTick(); });
  }
  bool onPower = probes_.isOnACPower();
  lastOnPower_ = onPower;
  bringInLine(onPower);
}

void StayAvailablePolicy::watchTick() {
  bool onPower = probes_.isOnACPower();
  // A hold that could not be taken is tried again at the next change, not at every look.
  if (lastOnPower_ == onPower)
    return;
  lastOnPower_ = onPower;
  bringInLine(onPower);
}

void StayAvailablePolicy::bringInLine(bool onPower) {
  bool want =
      mode_ == StayAvailableMode::always || (mode_ == StayAvailableMode::onPower && onPower);
  // Acts only when the wish and the hold differ: going from always to onPower on mains keeps the
  // same hold, and unplugging then drops it at the next look.
  if (want && !hold_)
    hold_ = power_.holdIdleSleep(kHoldReason);
  else if (!want && hold_)
    hold_.reset();
}

}  // namespace tavlio
