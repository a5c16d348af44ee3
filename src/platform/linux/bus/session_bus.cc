/*
 * Settles which D-Bus session bus the process uses and records the outcome in
 * DBUS_SESSION_BUS_ADDRESS, which the bus libraries read. settleSessionBus() probes the address
 * already set or, when none is set, the user's runtime socket, and a failed probe ends in
 * "disabled:". That makes sessionBusConfigured() false from then on, because it rereads the
 * variable instead of a cached result.
 */
#include "platform/linux/bus/session_bus.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace tavlio {
namespace {

constexpr uint64_t kProbeTimeoutUsec = 2'000'000;
constexpr const char* kDisabled = "disabled:";

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Connects to `address` and asks the bus for its id; never starts anything (sd-bus has no
// autolaunch, and an "autolaunch:" address is not one it takes).
bool answers(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0)
    return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // The chain stops at the first failure, leaving reply null, which the unref below accepts. GetId
  // needs a reply, so a socket that merely accepts connections does not pass.
  bool ok = sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
            sd_bus_set_method_call_timeout(bus, kProbeTimeoutUsec) >= 0 && sd_bus_start(bus) >= 0 &&
            sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetId", &error, &reply, "") >= 0;
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return ok;
}

std::string runtimeBusPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/')
    return {};
  std::string path = std::string(runtime) + "/bus";
  struct stat st;
  // The socket must belong to the effective user; a missing path, a plain file or another user's
  // socket gives an empty string.
  if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid())
    return {};
  return path;
}

}  // namespace

bool sessionBusConfigured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || address[0] == '\0')
    return false;
  // An address may list alternatives separated by ";", so
  // "unix:path=/run/user/1000/bus;autolaunch:" is refused too.
  std::string_view text(address);
  return !startsWith(text, kDisabled) && !startsWith(text, "autolaunch:") &&
         text.find(";autolaunch:") == std::string_view::npos;
}

SessionBusChoice settleSessionBus() {
  SessionBusChoice choice;
  const char* set = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (set != nullptr && set[0] != '\0') {
    std::string address = set;
    if (startsWith(address, kDisabled)) {
      choice.reason = "DBUS_SESSION_BUS_ADDRESS is \"disabled:\"";
      return choice;
    }
    // The configured check comes first, so an autolaunch address is never probed. A failure falls
    // through to the setenv at the end, which replaces the address.
    if (sessionBusConfigured() && answers(address)) {
      choice.usable = true;
      choice.address = address;
      return choice;
    }
    choice.reason = sessionBusConfigured()
                        ? "the bus in DBUS_SESSION_BUS_ADDRESS does not answer"
                        : "DBUS_SESSION_BUS_ADDRESS asks for a bus to be started";
  } else if (std::string path = runtimeBusPath(); !path.empty() && answers("unix:path=" + path)) {
    choice.usable = true;
    choice.address = "unix:path=" + path;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", choice.address.c_str(), 1);
    return choice;
  } else {
    choice.reason = "DBUS_SESSION_BUS_ADDRESS is not set";
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", kDisabled, 1);
  return choice;
}

}  // namespace tavlio
