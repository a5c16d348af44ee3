// The desktop environment of the Linux desktop session this process runs in; the host program
// asks here, so a new kind of session (Wayland) is chosen here and nothing above src/platform
// changes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/desktop_environment.h"

namespace tavlio {

struct LinuxDesktopOptions {
  std::string configDirectory;  // the settings file's folder
  // Where the identity is kept: only the file in this folder when set; otherwise the desktop's
  // secret store looked up together with the private file.
  std::optional<std::string> keychainDirectory;
};

// Once per process, on the main thread, before any thread that uses the desktop starts and
// before anything talks to the display server: prepares the process for the session (X11
// needs its thread support switched on first) and gives its environment.
std::unique_ptr<DesktopEnvironment> openLinuxDesktop(LinuxDesktopOptions options);

}  // namespace tavlio
