/*
 * Finds out whether the helper's systemd unit is installed and enabled, and starts the command
 * that enables it. registration asks systemd over the system bus first, and contacts the helper
 * itself only when the unit counts as enabled. requestApproval returns without waiting for the
 * outcome, which shows up in a later call to registration.
 */
#include "platform/linux/helper/systemd_helper_service.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tavlio {

namespace {

constexpr uint64_t kBusTimeoutUsec = 2'000'000;
constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr const char* kSystemctlPaths[] = {"/usr/bin/systemctl", "/bin/systemctl"};

// Runs the program with its arguments, waits for it on a thread of its own (so it is reaped)
// and returns at once. The child gets no blocked signals from us.
void spawnDetached(std::vector<std::string> argv) {
  // The thread owns the strings, because args holds pointers into them that must stay valid until
  // the spawn is done.
  std::thread([argv = std::move(argv)] {
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without this flag the empty mask set above is ignored and the child inherits this thread's
    // mask.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument has to be a full path. A failed
    // spawn and the child's exit status are both dropped.
    int r = posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (r == 0) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }).detach();
}

}  // namespace

std::string helperUnitFileState() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0)
    return {};
  sd_bus_set_method_call_timeout(bus, kBusTimeoutUsec);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::string state;
  if (sd_bus_call_method(bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                         "org.freedesktop.systemd1.Manager", "GetUnitFileState", &error, &reply,
                         "s", SystemdHelperService::kUnit) >= 0) {
    const char* s = nullptr;
    // The string belongs to the reply, so it is copied before the reply is released.
    if (sd_bus_message_read(reply, "s", &s) >= 0 && s)
      state = s;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return state;
}

bool unitFileStateIsEnabled(const std::string& state) {
  // Exact matches only; states such as "disabled" and "masked" give false.
  return state == "enabled" || state == "enabled-runtime" || state == "static" ||
         state == "alias" || state == "linked" || state == "linked-runtime";
}

SystemdHelperService::SystemdHelperService(std::shared_ptr<LidHelper> helper)
    : helper_(std::move(helper)) {}

HelperRegistration SystemdHelperService::registration() {
  std::string state = helperUnitFileState();
  // An unreachable bus or a failed call also gives an empty state, and so counts as not installed.
  if (state.empty() || state == "not-found")
    return HelperRegistration::notInstalled;
  if (!unitFileStateIsEnabled(state))
    return HelperRegistration::needsApproval;
  // Enabled: ready once it answers (a socket not started yet still needs the approval step,
  // whose --now starts it).
  if (helper_ && helper_->version() == 1)
    return HelperRegistration::ready;
  // Reached with no helper client, with no answer, or with a version other than 1.
  return HelperRegistration::needsApproval;
}

void SystemdHelperService::requestApproval() {
  for (const char* systemctl : kSystemctlPaths) {
    // The first executable path wins; if neither is, nothing is started and the caller is not
    // told.
    if (access(systemctl, X_OK) == 0) {
      spawnDetached({kPkexec, systemctl, "enable", "--now", kUnit});
      return;
    }
  }
}

}  // namespace tavlio
