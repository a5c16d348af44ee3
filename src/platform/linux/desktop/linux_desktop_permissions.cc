/*
 * Finds out what the desktop allows by trying it: a camera device is opened, and the accessibility
 * switch is read over the user's D-Bus. enableAccessibilityBus() writes the switch and then reads
 * it back with the function check() uses, so both report the same thing. Each bus operation opens
 * its own connection and closes it before returning, so no bus state is shared between calls.
 */
#include "platform/linux/desktop/linux_desktop_permissions.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <string>

extern char** environ;

namespace tavlio {
namespace {

// One second, in microseconds. The calls block, so this bounds how long a silent service can hold
// up check().
constexpr uint64_t kBusTimeoutUsec = 1'000'000;
constexpr char kA11yService[] = "org.a11y.Bus";
constexpr char kA11yPath[] = "/org/a11y/bus";
constexpr char kA11yStatus[] = "org.a11y.Status";

// The caller owns the connection and must end it with sd_bus_flush_close_unref(); null when there
// is no user bus.
sd_bus* openUserBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0)
    return nullptr;
  sd_bus_set_method_call_timeout(bus, kBusTimeoutUsec);
  return bus;
}

bool readA11yEnabled() {
  sd_bus* bus = openUserBus();
  if (!bus)
    return false;
  // Must be an int: sd-bus stores an int for type 'b', which would overrun a bool.
  int enabled = 0;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  bool ok = sd_bus_get_property_trivial(bus, kA11yService, kA11yPath, kA11yStatus, "IsEnabled",
                                        &error, 'b', &enabled) >= 0;
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return ok && enabled;
}

// Runs a program with fixed arguments (no shell) and waits for it; true when it exits with 0.
bool runQuietly(const char* const argv[]) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Returns the error number itself instead of setting errno, and looks argv[0] up in PATH.
  int r = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0)
    return false;
  int status = 0;
  // A signal can interrupt the wait; giving up then would leave the child unreaped and its status
  // unknown.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool canOpenCamera(const char* devFolder) {
  DIR* dir = opendir(devFolder);
  if (!dir)
    return false;
  bool found = false;
  while (dirent* e = readdir(dir)) {
    // Matches by prefix, so video0 and video10 both count; the first one that opens settles the
    // answer.
    if (std::strncmp(e->d_name, "video", 5) != 0)
      continue;
    std::string path = std::string(devFolder) + "/" + e->d_name;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

LinuxDesktopPermissions::LinuxDesktopPermissions(std::shared_ptr<HostPlatform> platform)
    : platform_(std::move(platform)) {}

DesktopPermissions::State LinuxDesktopPermissions::check() {
  State s;
  // Without a platform the two fields keep the defaults of State.
  if (platform_) {
    s.screenCapture = platform_->canCaptureScreen();
    s.inputInjection = platform_->isTrustedForAccessibility();
  }
  s.accessibilityBus = readA11yEnabled();
  s.camera = canOpenCamera();
  return s;
}

bool LinuxDesktopPermissions::enableAccessibilityBus() {
  // GNOME keeps the choice for later sessions; other desktops read the bus property only.
  const char* const gsettings[] = {
      "gsettings", "set", "org.gnome.desktop.interface", "toolkit-accessibility", "true", nullptr};
  // The result is ignored because gsettings may not be installed; the bus property alone decides
  // success.
  runQuietly(gsettings);
  sd_bus* bus = openUserBus();
  if (!bus)
    return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  bool ok = sd_bus_set_property(bus, kA11yService, kA11yPath, kA11yStatus, "IsEnabled", &error, "b",
                                1) >= 0;
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  // An accepted write does not prove that the switch is on, so the property is read again over a
  // new connection.
  return ok && readA11yEnabled();
}

}  // namespace tavlio
