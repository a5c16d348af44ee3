/*
 * Uses a connection opened for this one call, to reset the screen saver and wake the display.
 */
#include "platform/linux/x11/x_user_activity.h"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include "platform/linux/x11/x_connection.h"

namespace tavlio {

bool declareXUserActivity(const std::string& displayName) {
  Display* d = openXConnection(displayName);
  if (!d)
    return false;
  XResetScreenSaver(d);
  int event = 0, error = 0;
  if (DPMSQueryExtension(d, &event, &error) && DPMSCapable(d)) {
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    // Forcing a level while DPMS is disabled is a protocol error, so enabled is tested first.
    if (DPMSInfo(d, &level, &enabled) && enabled && level != DPMSModeOn)
      DPMSForceLevel(d, DPMSModeOn);
  }
  XSync(d, False);
  closeXConnection(d);
  return true;
}

}  // namespace tavlio
