/*
 * Opens the display, capture and input services of the compositor on request, and the
 * accessibility service through AT-SPI. No factory here keeps what it returns, so the caller owns
 * the object and a second call opens another. A null result means that the service is absent, and
 * callers have to check for it.
 */
#include "platform/linux/wayland/wayland_desktop_environment.h"

#include "platform/linux/atspi/atspi_apps.h"
#include "platform/linux/desktop/linux_host_platform.h"
#include "platform/linux/wayland/mutter_displays.h"
#include "platform/linux/wayland/mutter_session.h"
#include "platform/linux/wayland/wayland_input.h"
#include "platform/linux/wayland/wayland_screen_capture.h"

namespace tavlio {

WaylandDesktopEnvironment::WaylandDesktopEnvironment(LinuxServicesOptions options)
    : LinuxDesktopServices(std::move(options)) {}

WaylandDesktopEnvironment::~WaylandDesktopEnvironment() = default;

ScreenPermissionProbes WaylandDesktopEnvironment::screenPermissionProbes() {
  // The probes ask again whenever they are called, so they follow a service that starts or goes
  // later.
  return {[] { return mutterServiceRunning(MutterService::screenCast); },
          [] { return mutterServiceRunning(MutterService::remoteDesktop); }};
}

std::shared_ptr<Displays> WaylandDesktopEnvironment::displays() {
  return MutterDisplays::open();
}

std::shared_ptr<DisplayGeometry> WaylandDesktopEnvironment::displayGeometry() {
  return MutterDisplayGeometry::open();
}

std::shared_ptr<ScreenCaptureService> WaylandDesktopEnvironment::screenCapture() {
  // Only where the compositor's display configuration answers (GNOME).
  auto config = MutterDisplayConfig::open();
  // Opening the configuration is not enough; one read of the state shows that it really answers.
  // The object is then dropped, as the capture opens its own.
  if (!config || !config->currentState())
    return nullptr;
  return std::make_shared<WaylandScreenCapture>();
}

std::shared_ptr<DisplayLayoutControl> WaylandDesktopEnvironment::displayLayout() {
  return nullptr;
}

std::shared_ptr<Curtains> WaylandDesktopEnvironment::curtains(std::shared_ptr<SerialQueue>) {
  return nullptr;
}

std::shared_ptr<DesktopWindows> WaylandDesktopEnvironment::windows(std::shared_ptr<SerialQueue>) {
  return nullptr;
}

std::shared_ptr<InputEventSink> WaylandDesktopEnvironment::inputSink() {
  // Not a cheap getter: it starts a whole remote-desktop session, which is given up to 10 seconds.
  return openMutterInputSink();
}

std::shared_ptr<LocalInputMonitor> WaylandDesktopEnvironment::localInputMonitor() {
  return nullptr;
}

std::shared_ptr<AccessibleApps> WaylandDesktopEnvironment::accessibleApps(double callTimeout) {
  return std::make_shared<AtspiApps>(callTimeout, 1);
}

std::shared_ptr<Pasteboard> WaylandDesktopEnvironment::pasteboard() {
  return nullptr;
}

std::shared_ptr<GlobalShortcut> WaylandDesktopEnvironment::disconnectShortcut(
    std::shared_ptr<SerialQueue>) {
  return nullptr;
}

}  // namespace tavlio
