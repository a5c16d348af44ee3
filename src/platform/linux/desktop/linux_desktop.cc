#include "platform/linux/desktop/linux_desktop.h"

#include "platform/linux/desktop/x11_desktop_environment.h"

namespace tavlio {

std::unique_ptr<DesktopEnvironment> openLinuxDesktop(LinuxDesktopOptions options) {
  X11DesktopEnvironment::prepareProcess();
  return std::make_unique<X11DesktopEnvironment>(X11DesktopOptions{
      std::move(options.configDirectory), std::move(options.keychainDirectory), {}});
}

}  // namespace tavlio
