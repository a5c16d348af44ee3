// What the helper changes on the system to keep it awake with the lid closed. Realised on Linux
// by a logind lid-switch inhibitor and the wired interface's Wake-on-LAN setting; tests give
// fakes. Called on the helper's queue only.
#pragma once

namespace tavlio {

class SleepControl {
 public:
  virtual ~SleepControl() = default;
  // Stops the lid switch from suspending the computer; true when that is now in force.
  virtual bool disableSleep() = 0;
  // Lets the lid switch suspend it again (a no-op when sleep was not disabled); true on success.
  virtual bool enableSleep() = 0;
  // Lets a magic packet on the wired interface wake the computer; true when it now can.
  virtual bool enableWakeOnNetwork() = 0;
  // Puts back the wake setting found before enableWakeOnNetwork() changed it, if it did.
  virtual void restoreWakeOnNetwork() = 0;
};

}  // namespace tavlio
