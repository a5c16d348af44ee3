// DesktopPermissions: what the desktop lets the host do, for the first-run steps, and the one fix
// the host can make by itself (switching the accessibility bus on). Main thread; a check may ask
// the session bus (with short time limits).
#pragma once

namespace tavlio {

class DesktopPermissions {
 public:
  struct State {
    bool screenCapture = false;     // the screen can be captured (an X11 session)
    bool inputInjection = false;    // injected input reaches the desktop (XTEST)
    bool accessibilityBus = false;  // the accessibility (AT-SPI) bus is enabled
    bool camera = false;            // a camera can be opened (the "video" group)
    bool operator==(const State&) const = default;
  };
  virtual ~DesktopPermissions() = default;
  virtual State check() = 0;
  // Switches the accessibility bus on for this and later sessions; false when that failed.
  virtual bool enableAccessibilityBus() = 0;
};

}  // namespace tavlio
