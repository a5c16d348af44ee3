// LinuxDesktopPermissions: the first-run checks on a Linux X11 desktop.
//   screenCapture, inputInjection: from the host platform (an X display; its XTEST extension).
//   accessibilityBus: org.a11y.Status IsEnabled of org.a11y.Bus on the session bus; switching
//     it on sets that property and the GNOME key toolkit-accessibility (gsettings, when
//     installed), which keeps it on in later sessions.
//   camera: a /dev/video* device opens for reading (the user is in its group, usually "video").
#pragma once

#include <memory>

#include "platform/desktop_permissions.h"
#include "platform/host_platform.h"

namespace tavlio {

class LinuxDesktopPermissions : public DesktopPermissions {
 public:
  explicit LinuxDesktopPermissions(std::shared_ptr<HostPlatform> platform);

  State check() override;
  bool enableAccessibilityBus() override;

 private:
  std::shared_ptr<HostPlatform> platform_;
};

// Whether a camera device under `devFolder` (video0, video1, ...) opens for reading.
bool canOpenCamera(const char* devFolder = "/dev");

}  // namespace tavlio
