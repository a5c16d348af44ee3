/*
 * Passes idle-sleep holds to logind and activity resets to the X display named at construction; it
 * keeps no other state.
 */
#include "platform/linux/desktop/linux_power_control.h"

#include "platform/linux/power/logind_idle_inhibitor.h"
#include "platform/linux/x11/x_user_activity.h"

namespace tavlio {

std::unique_ptr<SleepHold> LinuxPowerControl::holdIdleSleep(const std::string& why) {
  return takeLogindIdleInhibitor(why);
}

void LinuxPowerControl::declareUserActivity() {
  declareXUserActivity(display_);
}

}  // namespace tavlio
