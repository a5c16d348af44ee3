/*
 * Asks logind over the system bus for an idle inhibitor and wraps the descriptor it returns. The
 * bus connection is needed only for the request; the inhibitor lasts as long as the descriptor,
 * which the returned hold closes when destroyed.
 */
#include "platform/linux/power/logind_idle_inhibitor.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace tavlio {

namespace {

constexpr uint64_t kBusTimeoutUsec = 2'000'000;

class InhibitorHold : public SleepHold {
 public:
  explicit InhibitorHold(int fd) : fd_(fd) {}
  ~InhibitorHold() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<SleepHold> takeLogindIdleInhibitor(const std::string& why) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0)
    return nullptr;
  sd_bus_set_method_call_timeout(bus, kBusTimeoutUsec);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // Stays -1 if the call, the read or the duplication fails, so one check after the cleanup covers
  // them all.
  int fd = -1;
  if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                         "idle", "Tavlio", why.c_str(), "block") >= 0) {
    int received = -1;
    // The descriptor belongs to the message: keep a copy of our own.
    if (sd_bus_message_read(reply, "h", &received) >= 0 && received >= 0)
      fd = fcntl(received, F_DUPFD_CLOEXEC, 3);
  }
  // This closes the message's own descriptor, so the copy must exist by now.
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  if (fd < 0)
    return nullptr;
  return std::make_unique<InhibitorHold>(fd);
}

}  // namespace tavlio
