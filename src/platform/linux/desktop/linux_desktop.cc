#include "platform/linux/desktop/linux_desktop.h"

#include <cstdio>
#include <cstdlib>

#include "platform/linux/desktop/x11_desktop_environment.h"
#include "platform/linux/wayland/mutter_layout.h"
#include "platform/linux/wayland/wayland_desktop_environment.h"

namespace tavlio {

std::unique_ptr<DesktopEnvironment> openLinuxDesktop(LinuxDesktopOptions options) {
  // Tests only: a GStreamer pipeline that stands in for the camera.
  const char* pipeline = std::getenv("TAVLIO_TEST_CAMERA_PIPELINE");
  // Also on Wayland: the screen saver's activity resets may still open XWayland connections.
  X11DesktopEnvironment::prepareProcess();
  if (isWaylandSession(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"))) {
    std::fprintf(stderr,
                 "tavlio: a Wayland session; the screen and input go through the "
                 "compositor\n");
    LinuxServicesOptions wayland{std::move(options.configDirectory),
                                 std::move(options.keychainDirectory),
                                 pipeline ? pipeline : "",
                                 {}};
    return std::make_unique<WaylandDesktopEnvironment>(std::move(wayland));
  }
  X11DesktopOptions x11{
      std::move(options.configDirectory), std::move(options.keychainDirectory), {}};
  if (pipeline)
    x11.cameraPipeline = pipeline;
  return std::make_unique<X11DesktopEnvironment>(std::move(x11));
}

}  // namespace tavlio
