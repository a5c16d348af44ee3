// The tray icon chosen from the application state: the camera while someone views it, the
// connected phone while a session is live, the idle phone otherwise.
#pragma once

#include <optional>
#include <string>

#include "server/host_server.h"

namespace tavlio {

enum class TrayIcon { idle, connected, camera };

TrayIcon trayIconFor(const HostStatus& status, const std::optional<std::string>& cameraViewer);
// The icon's theme name (installed by scripts/install, also built into the program).
const char* trayIconName(TrayIcon icon);

}  // namespace tavlio
