// logind's "idle" inhibitor: while its descriptor is open, the system's idle action (suspend
// after the session has been idle) does not happen. Manual suspend and the lid switch are not
// affected. On the system bus (DBUS_SYSTEM_BUS_ADDRESS when set); waits at most 2 s for logind.
#pragma once

#include <memory>
#include <string>

#include "platform/power_control.h"

namespace tavlio {

// Null when logind is not there or refused the inhibitor.
std::unique_ptr<SleepHold> takeLogindIdleInhibitor(const std::string& why);

}  // namespace tavlio
