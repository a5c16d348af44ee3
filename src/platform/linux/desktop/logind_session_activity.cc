/*
 * Watches whether this process's logind session is the active one and reports changes on the main
 * queue. start() builds a new Impl, finds the session's object path, subscribes to its property
 * changes and starts a thread that alternates between sd_bus_process and poll. Signals reach
 * onProperties on that thread, and post() carries the value to the main queue. stop() wakes and
 * joins the thread before it releases what the thread uses. The callback belongs to the main
 * queue, so start() and stop() must be called there.
 */
#include "platform/linux/desktop/logind_session_activity.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace tavlio {
namespace {

constexpr uint64_t kCallTimeoutUsec = 2'000'000;
constexpr char kLogin[] = "org.freedesktop.login1";
constexpr char kSessionInterface[] = "org.freedesktop.login1.Session";

// Asks logind by process id first, then by XDG_SESSION_ID. An empty path means neither gave a
// session, and start() then fails.
std::string sessionPath(sd_bus* bus) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  std::string path;
  if (sd_bus_call_method(bus, kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "GetSessionByPID", &error, &reply, "u", uint32_t(getpid())) < 0) {
    sd_bus_error_free(&error);
    error = SD_BUS_ERROR_NULL;
    const char* id = std::getenv("XDG_SESSION_ID");
    if (id && *id)
      sd_bus_call_method(bus, kLogin, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "GetSession", &error, &reply, "s", id);
  }
  const char* p = nullptr;
  if (reply && sd_bus_message_read(reply, "o", &p) >= 0 && p)
    path = p;
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return path;
}

}  // namespace

struct LogindSessionActivity::Impl : std::enable_shared_from_this<Impl> {
  std::shared_ptr<SerialQueue> mainQueue;
  sd_bus* bus = nullptr;
  sd_bus_slot* slot = nullptr;
  std::string path;
  int stopPipe[2] = {-1, -1};
  std::thread thread;
  std::atomic<bool> stopped{false};
  std::function<void(bool)> changed;  // main queue only

  // The weak pointer and the check of stopped make a value that was queued before stop() do
  // nothing when its turn comes.
  void post(bool active) {
    mainQueue->async([weak = weak_from_this(), active] {
      auto self = weak.lock();
      if (self && !self->stopped && self->changed)
        self->changed(active);
    });
  }

  void readActive() {
    // sd-bus writes a D-Bus boolean into an int, so a bool here would be overrun.
    int active = 0;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    if (sd_bus_get_property_trivial(bus, kLogin, path.c_str(), kSessionInterface, "Active", &error,
                                    'b', &active) >= 0)
      post(active != 0);
    sd_bus_error_free(&error);
  }

  // PropertiesChanged(s interface, a{sv} changed, as invalidated).
  static int onProperties(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<Impl*>(data);
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 || !interface ||
        std::strcmp(interface, kSessionInterface) != 0)
      return 0;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
      return 0;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* name = nullptr;
      if (sd_bus_message_read(m, "s", &name) < 0)
        return 0;
      // Another property's value has to be skipped, because sd-bus will not leave an entry that
      // still has unread contents.
      if (name && std::strcmp(name, "Active") == 0) {
        int active = 0;
        if (sd_bus_message_read(m, "v", "b", &active) >= 0)
          self->post(active != 0);
      } else if (sd_bus_message_skip(m, "v") < 0) {
        return 0;
      }
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    // Invalidated properties are listed by name without their new value, so Active has to be read
    // with a call of its own.
    if (sd_bus_message_enter_container(m, 'a', "s") >= 0) {
      const char* name = nullptr;
      while (sd_bus_message_read(m, "s", &name) > 0)
        if (name && std::strcmp(name, "Active") == 0)
          self->readActive();
    }
    return 0;
  }

  void run() {
    while (!stopped) {
      // Messages sd-bus has already read into its own queue no longer make the socket readable, so
      // they must all be handled before poll() sleeps without a time limit.
      while (sd_bus_process(bus, nullptr) > 0) {
      }
      pollfd fds[2] = {{sd_bus_get_fd(bus), short(sd_bus_get_events(bus)), 0},
                       {stopPipe[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0)
        continue;
      if (fds[1].revents)
        return;
      if (fds[0].revents & (POLLERR | POLLHUP))
        return;  // the bus went away: no more changes
    }
  }

  // Can be called repeatedly and on a half-built Impl, since each member is reset or skipped when
  // unset. The byte in the pipe ends the endless poll(); only after the join may the pipe, the
  // slot and the bus go.
  void shutdown() {
    stopped = true;
    if (thread.joinable()) {
      char c = 0;
      (void)!::write(stopPipe[1], &c, 1);
      thread.join();
    }
    for (int& fd : stopPipe) {
      if (fd >= 0)
        ::close(fd);
      fd = -1;
    }
    slot = sd_bus_slot_unref(slot);
    if (bus)
      bus = sd_bus_flush_close_unref(bus);
    changed = nullptr;
  }
};

LogindSessionActivity::LogindSessionActivity(std::shared_ptr<SerialQueue> mainQueue)
    : impl_(std::make_shared<Impl>()) {
  impl_->mainQueue = std::move(mainQueue);
}

LogindSessionActivity::~LogindSessionActivity() {
  stop();
}

bool LogindSessionActivity::start(std::function<void(bool)> changed) {
  stop();
  // stopped is never set back to false, so each start needs a new Impl. Values still queued by the
  // old one stay silent.
  auto impl = std::make_shared<Impl>();
  impl->mainQueue = impl_->mainQueue;
  impl_ = impl;
  if (sd_bus_open_system(&impl->bus) < 0) {
    impl->bus = nullptr;
    return false;
  }
  sd_bus_set_method_call_timeout(impl->bus, kCallTimeoutUsec);
  impl->path = sessionPath(impl->bus);
  if (impl->path.empty() || ::pipe2(impl->stopPipe, O_CLOEXEC) != 0) {
    impl->shutdown();
    return false;
  }
  if (sd_bus_match_signal(impl->bus, &impl->slot, kLogin, impl->path.c_str(),
                          "org.freedesktop.DBus.Properties", "PropertiesChanged",
                          &Impl::onProperties, impl.get()) < 0) {
    impl->shutdown();
    return false;
  }
  // Set before the thread starts, so the first change already finds its callback. The thread can
  // use a plain pointer because shutdown() joins it before the Impl goes away.
  impl->changed = std::move(changed);
  impl->thread = std::thread([impl = impl.get()] { impl->run(); });
  return true;
}

void LogindSessionActivity::stop() {
  impl_->shutdown();
}

}  // namespace tavlio
