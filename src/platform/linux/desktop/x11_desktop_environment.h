// X11DesktopEnvironment: the platform services on an X11 desktop, besides the shared Linux ones
// (linux_desktop_services.h): the screen is X11 (MIT-SHM capture, RandR displays and their
// geometry, the display layout RandR), input XTest with the XInput2 monitor, the clipboard the X
// CLIPBOARD selection, windows EWMH, window controls AT-SPI with the window manager's frames, and
// user activity the X screen saver, the disconnect shortcut a key grab.
// Calls come from the main thread; each makes a new object.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/desktop/linux_desktop_services.h"

namespace tavlio {

struct X11DesktopOptions {
  std::string configDirectory;  // the settings file's folder
  // Where the identity is kept: only the file in this folder when set; otherwise the desktop's
  // secret store looked up together with the private file.
  std::optional<std::string> keychainDirectory;
  std::string displayName;  // empty: $DISPLAY
  // Tests only: a gst-launch description used as the camera in place of the default device.
  std::string cameraPipeline = {};
};

class X11DesktopEnvironment : public LinuxDesktopServices {
 public:
  // Once per process, before any X connection is opened: several services keep X connections
  // on threads of their own.
  static void prepareProcess();

  explicit X11DesktopEnvironment(X11DesktopOptions options);
  ~X11DesktopEnvironment() override;

  std::shared_ptr<Displays> displays() override;
  std::shared_ptr<DisplayGeometry> displayGeometry() override;
  std::shared_ptr<ScreenCaptureService> screenCapture() override;
  // RandR; a layout a previous run left changed (kept in the config folder) is put back here.
  std::shared_ptr<DisplayLayoutControl> displayLayout() override;
  // None yet on X11.
  std::shared_ptr<Curtains> curtains(std::shared_ptr<SerialQueue> mainQueue) override;
  std::shared_ptr<DesktopWindows> windows(std::shared_ptr<SerialQueue> mainQueue) override;
  std::shared_ptr<InputEventSink> inputSink() override;
  std::shared_ptr<LocalInputMonitor> localInputMonitor() override;
  std::shared_ptr<AccessibleApps> accessibleApps(double callTimeout) override;
  std::shared_ptr<Pasteboard> pasteboard() override;
  std::shared_ptr<GlobalShortcut> disconnectShortcut(
      std::shared_ptr<SerialQueue> mainQueue) override;

 private:
  X11DesktopOptions options_;
};

}  // namespace tavlio
