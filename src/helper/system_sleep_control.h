// SleepControl on a Linux system: the logind lid-switch inhibitor and the wired interface's
// Wake-on-LAN setting.
#pragma once

#include "helper/logind_inhibitor.h"
#include "helper/sleep_control.h"
#include "helper/wake_on_lan.h"

namespace tavlio {

class SystemSleepControl : public SleepControl {
 public:
  explicit SystemSleepControl(WolDevice* wired) : wol_(wired) {}
  bool disableSleep() override { return inhibitor_.hold(); }
  bool enableSleep() override {
    inhibitor_.release();
    return true;
  }
  bool enableWakeOnNetwork() override { return wol_.enable(); }
  void restoreWakeOnNetwork() override { wol_.restore(); }

 private:
  LogindInhibitor inhibitor_;
  WakeOnLanKeeper wol_;
};

}  // namespace tavlio
