// Helper: the state of the privileged helper. The app asks it to keep the computer awake with its
// lid closed and checks in while it still wants that; when the check-ins stop for longer than
// the timeout, the watchdog lets the computer sleep again by itself. Everything runs on `queue`;
// the Helper must outlive neither the queue nor the SleepControl it is given.
#pragma once

#include <memory>

#include "base/serial_queue.h"
#include "helper/sleep_control.h"

namespace tavlio {

class Helper {
 public:
  struct Timing {
    double watchdogInterval = 30.0;  // first tick after this, then every interval
    double checkInTimeout = 180.0;   // sleep comes back after more than this without a call
  };
  static constexpr int kVersion = 1;

  Helper(SerialQueue& queue, SleepControl& sleep, Timing timing);
  Helper(SerialQueue& queue, SleepControl& sleep) : Helper(queue, sleep, Timing{}) {}
  ~Helper();

  // Restores sleep (undoing whatever an earlier run may have left) and starts the watchdog.
  void start();
  // enabled: disable sleep and enable wake on network access; the result is true only when
  // both worked. Not enabled: enable sleep again. Either way counts as a check-in.
  bool setLidClosedMode(bool enabled);
  // The app's check-in.
  void stillWanted();
  // Termination: sleep is enabled again and the watchdog stops.
  void shutdown();

  bool sleepDisabledByUs() const { return sleepDisabledByUs_; }

 private:
  void watchdogTick();
  void restoreSleep();

  SerialQueue& queue_;
  SleepControl& sleep_;
  const Timing timing_;
  bool everCheckedIn_ = false;  // lastCheckIn is the distant past until the first call
  double lastCheckIn_ = 0;
  bool sleepDisabledByUs_ = false;
  std::unique_ptr<RepeatingTimer> watchdog_;
};

}  // namespace tavlio
