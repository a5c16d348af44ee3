/*
 * Turns the lid-closed mode on and off through SleepControl and undoes it when the check-ins stop.
 * Requests and watchdog ticks share the last check-in time and the sleepDisabledByUs_ flag without
 * locks, so they must run on one queue.
 */
#include "helper/helper.h"

namespace tavlio {

Helper::Helper(SerialQueue& queue, SleepControl& sleep, Timing timing)
    : queue_(queue), sleep_(sleep), timing_(timing) {}

Helper::~Helper() = default;

void Helper::start() {
  sleep_.enableSleep();
  sleep_.restoreWakeOnNetwork();
  watchdog_ = std::make_unique<RepeatingTimer>(
      queue_, timing_.watchdogInterval, timing_.watchdogInterval, [this] { watchdogTick(); });
}

bool Helper::setLidClosedMode(bool enabled) {
  bool ok;
  if (enabled) {
    ok = sleep_.disableSleep();
    // The call stands left of && so that it runs even when disableSleep() failed.
    ok = sleep_.enableWakeOnNetwork() && ok;
  } else {
    ok = sleep_.enableSleep();
    sleep_.restoreWakeOnNetwork();
  }
  // Set even when the change failed, so the watchdog still tries to undo it.
  sleepDisabledByUs_ = enabled;
  stillWanted();
  return ok;
}

void Helper::stillWanted() {
  everCheckedIn_ = true;
  lastCheckIn_ = queue_.now();
}

void Helper::watchdogTick() {
  if (!sleepDisabledByUs_)
    return;
  // With the default timing, a tick exactly 180 seconds after the last check-in still waits; the
  // one 30 seconds later restores sleep.
  if (everCheckedIn_ && queue_.now() - lastCheckIn_ <= timing_.checkInTimeout)
    return;
  restoreSleep();
}

void Helper::restoreSleep() {
  sleep_.enableSleep();
  sleep_.restoreWakeOnNetwork();
  sleepDisabledByUs_ = false;
}

void Helper::shutdown() {
  if (watchdog_) {
    watchdog_->cancel();
    watchdog_.reset();
  }
  restoreSleep();
}

}  // namespace tavlio
