// WaylandDesktopEnvironment: the platform services on a Wayland session, besides the shared
// Linux ones (linux_desktop_services.h). On GNOME the screen, the displays and input go through
// the compositor's own D-Bus services: capture its screen casts through PipeWire
// (wayland_screen_capture.h), displays and their geometry its display configuration
// (mutter_displays.h), input its remote desktop (wayland_input.h). Not there yet, so null: the
// shaped display, the display layout, curtains, window management (Wayland has no general way to
// move other apps' windows), the local input monitor, the clipboard and the window
// controls of title bars the compositor draws. On other compositors the screen, displays and
// input are null too.
// Calls come from the main thread; each makes a new object.
#pragma once

#include "platform/linux/desktop/linux_desktop_services.h"

namespace tavlio {

class WaylandDesktopEnvironment : public LinuxDesktopServices {
 public:
  explicit WaylandDesktopEnvironment(LinuxServicesOptions options);
  ~WaylandDesktopEnvironment() override;

  std::shared_ptr<Displays> displays() override;
  std::shared_ptr<DisplayGeometry> displayGeometry() override;
  std::shared_ptr<ScreenCaptureService> screenCapture() override;
  std::shared_ptr<DisplayLayoutControl> displayLayout() override;
  std::shared_ptr<Curtains> curtains(std::shared_ptr<SerialQueue> mainQueue) override;
  std::shared_ptr<DesktopWindows> windows(std::shared_ptr<SerialQueue> mainQueue) override;
  std::shared_ptr<InputEventSink> inputSink() override;
  std::shared_ptr<LocalInputMonitor> localInputMonitor() override;
  std::shared_ptr<AccessibleApps> accessibleApps(double callTimeout) override;
  std::shared_ptr<Pasteboard> pasteboard() override;
  // No global key grab on Wayland: null.
  std::shared_ptr<GlobalShortcut> disconnectShortcut(
      std::shared_ptr<SerialQueue> mainQueue) override;

 protected:
  // The compositor's screen-cast and remote-desktop services are on the session bus.
  ScreenPermissionProbes screenPermissionProbes() override;
};

}  // namespace tavlio
