// PowerControl on a Linux X11 desktop: holds are logind "idle" inhibitors (system bus), user
// activity resets the X screen saver and wakes a display put to sleep by DPMS. Thread-safe.
#pragma once

#include <string>

#include "platform/power_control.h"

namespace tavlio {

class LinuxPowerControl : public PowerControl {
 public:
  // displayName empty: $DISPLAY.
  explicit LinuxPowerControl(std::string displayName) : display_(std::move(displayName)) {}
  std::unique_ptr<SleepHold> holdIdleSleep(const std::string& why) override;
  void declareUserActivity() override;

 private:
  std::string display_;
};

}  // namespace tavlio
