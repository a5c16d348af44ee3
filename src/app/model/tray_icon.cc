/*
 * Turns the host's state into an icon and the icon into its theme name; a camera viewer is tested
 * first and so wins over a connected session.
 */
#include "app/model/tray_icon.h"

namespace tavlio {

TrayIcon trayIconFor(const HostStatus& status, const std::optional<std::string>& cameraViewer) {
  if (cameraViewer)
    return TrayIcon::camera;
  if (std::holds_alternative<StatusConnected>(status))
    return TrayIcon::connected;
  return TrayIcon::idle;
}

const char* trayIconName(TrayIcon icon) {
  switch (icon) {
    case TrayIcon::camera:
      return "tavlio-camera";
    case TrayIcon::connected:
      return "tavlio-connected";
    case TrayIcon::idle:
      return "tavlio";
  }
  return "tavlio";
}

}  // namespace tavlio
