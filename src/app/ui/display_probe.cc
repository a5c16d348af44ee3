// Whether the desktop interface can run: kept apart from the Qt sources, whose headers do not
// mix with Xlib's.
#include <X11/Xlib.h>

#include <cstdlib>

#include "app/ui/desktop_ui.h"

namespace tavlio {

bool DesktopUi::displayAvailable() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name)
    return false;
  Display* d = XOpenDisplay(name);
  if (!d)
    return false;
  XCloseDisplay(d);
  return true;
}

}  // namespace tavlio
