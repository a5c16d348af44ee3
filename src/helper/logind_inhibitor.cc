/*
 * Takes and drops logind's lid-switch inhibitor. hold() asks over a bus connection that it opens
 * and closes itself, since the lock lasts as long as the descriptor is open, not the connection;
 * fd_ is the only state kept.
 */
#include "helper/logind_inhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>

namespace tavlio {

bool LogindInhibitor::hold() {
  if (fd_ >= 0)
    return true;
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) {
    std::fprintf(stderr, "tavlio-helper: no system bus\n");
    return false;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                             "handle-lid-switch:sleep", "Tavlio",
                             "Keeping this computer reachable with its lid closed", "block");
  if (r >= 0) {
    int fd = -1;
    // The descriptor belongs to the message: keep a copy of our own.
    if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0)
      fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  } else {
    std::fprintf(stderr, "tavlio-helper: logind refused the inhibitor: %s\n",
                 error.message ? error.message : "unknown error");
  }
  // Frees the reply and with it the original descriptor, so the copy has to be made before this;
  // reply is still null when the call failed, which unref accepts.
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return fd_ >= 0;
}

void LogindInhibitor::release() {
  if (fd_ < 0)
    return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tavlio
