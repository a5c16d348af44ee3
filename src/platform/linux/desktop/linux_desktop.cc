#include "platform/linux/desktop/linux_desktop.h"

#include <cstdlib>

#include "platform/linux/desktop/x11_desktop_environment.h"

namespace tavlio {

std::unique_ptr<DesktopEnvironment> openLinuxDesktop(LinuxDesktopOptions options) {
  X11DesktopEnvironment::prepareProcess();
  X11DesktopOptions x11{
      std::move(options.configDirectory), std::move(options.keychainDirectory), {}};
  // Tests only: a GStreamer pipeline that stands in for the camera.
  if (const char* pipeline = std::getenv("TAVLIO_TEST_CAMERA_PIPELINE"))
    x11.cameraPipeline = pipeline;
  return std::make_unique<X11DesktopEnvironment>(std::move(x11));
}

}  // namespace tavlio
