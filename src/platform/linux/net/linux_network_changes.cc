/*
 * Turns the kernel's link, address and route messages and logind's wake signal into changes posted
 * on the caller's queue. start() opens the sources and starts one thread, which waits in poll()
 * and calls Shared::post(). stop() follows a fixed order: silence post(), wake the thread through
 * a pipe, join it, and only then close what the thread was using. If one source cannot be set up,
 * the other is still watched.
 */
#include "platform/linux/net/linux_network_changes.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <mutex>

namespace tavlio {

// What the watching thread hands changes to; cleared by stop().
struct LinuxNetworkChanges::Shared {
  std::mutex mutex;
  std::shared_ptr<SerialQueue> queue;
  std::function<void(Change)> onChange;
  // Expires with Shared when stop() drops it, so a change that is queued but has not run by then
  // does nothing.
  std::shared_ptr<int> alive = std::make_shared<int>(0);

  void post(Change change) {
    std::lock_guard lock(mutex);
    if (!queue || !onChange)
      return;
    std::weak_ptr<int> weak = alive;
    queue->async([weak, fn = onChange, change] {
      if (weak.lock())
        fn(change);
    });
  }
};

namespace {

int prepareForSleep(sd_bus_message* m, void* user, sd_bus_error*) {
  int sleeping = 0;
  // The argument is true just before the machine sleeps and false once it is back, so only false
  // posts a wake. This runs on the watching thread, inside sd_bus_process().
  if (sd_bus_message_read(m, "b", &sleeping) >= 0 && !sleeping)
    static_cast<LinuxNetworkChanges::Shared*>(user)->post(NetworkChanges::Change::wake);
  return 0;
}

}  // namespace

LinuxNetworkChanges::~LinuxNetworkChanges() {
  stop();
}

void LinuxNetworkChanges::start(std::shared_ptr<SerialQueue> queue) {
  if (shared_)
    return;
  shared_ = std::make_shared<Shared>();
  shared_->queue = std::move(queue);
  // The handler is copied, so onChange must be set before start(); a later assignment is not seen.
  shared_->onChange = onChange;
  // Without the pipe stop() could not wake the thread out of poll(), so none is started.
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) {
    stopPipe_[0] = stopPipe_[1] = -1;
    return;
  }
  netlinkFd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (netlinkFd_ >= 0) {
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                        RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (bind(netlinkFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(netlinkFd_);
      netlinkFd_ = -1;
    }
  }
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) >= 0) {
    // No slot is asked for, so the match lives as long as the bus. It holds a raw pointer to
    // Shared, which is why stop() closes the bus before it resets shared_.
    int r = sd_bus_match_signal(bus, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "PrepareForSleep",
                                prepareForSleep, shared_.get());
    if (r >= 0) {
      bus_ = bus;
      sleepWatched_ = true;
    } else {
      sd_bus_flush_close_unref(bus);
    }
  }
  thread_ = std::thread([this] { run(); });
}

void LinuxNetworkChanges::run() {
  auto* bus = static_cast<sd_bus*>(bus_);
  char buffer[8192];
  for (;;) {
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {stopPipe_[0], POLLIN, 0};
    if (netlinkFd_ >= 0)
      fds[n++] = {netlinkFd_, POLLIN, 0};
    // The pipe is at index 0 and netlink, when open, at 1; the bus comes last, at 2 with netlink
    // and at 1 without it.
    int busIndex = -1;
    if (bus) {
      busIndex = static_cast<int>(n);
      fds[n++] = {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0};
    }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    if (fds[0].revents)
      return;
    if (netlinkFd_ >= 0 && fds[1].revents) {
      bool changed = false;
      // Reads until the non-blocking socket has nothing more, then posts once: a link, an address
      // and a route message waiting together give one change, not three.
      for (;;) {
        ssize_t got = recv(netlinkFd_, buffer, sizeof buffer, 0);
        if (got <= 0)
          break;
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, static_cast<size_t>(got));
             h = NLMSG_NEXT(h, got)) {
          switch (h->nlmsg_type) {
            case RTM_NEWADDR:
            case RTM_DELADDR:
            case RTM_NEWROUTE:
            case RTM_DELROUTE:
            case RTM_NEWLINK:
            case RTM_DELLINK:
              changed = true;
              break;
            default:
              break;
          }
        }
      }
      if (changed)
        shared_->post(Change::network);
    }
    if (busIndex >= 0 && fds[busIndex].revents) {
      // One call handles at most one message, and sd-bus may hold more that it has already read
      // from the socket, which poll() would not report; hence the loop.
      while (sd_bus_process(bus, nullptr) > 0) {
      }
    }
  }
}

void LinuxNetworkChanges::stop() {
  if (!shared_)
    return;
  {
    // The lock is released before the join: the thread may be waiting for it in post(), and
    // joining while holding it would deadlock.
    std::lock_guard lock(shared_->mutex);
    shared_->queue.reset();
    shared_->onChange = nullptr;
  }
  if (stopPipe_[1] >= 0) {
    char c = 0;
    (void)!write(stopPipe_[1], &c, 1);
  }
  if (thread_.joinable())
    thread_.join();
  if (bus_)
    sd_bus_flush_close_unref(static_cast<sd_bus*>(bus_));
  bus_ = nullptr;
  // Setting the descriptors back to -1 keeps a second stop() from closing them again and lets
  // start() begin afresh.
  for (int* fd : {&netlinkFd_, &stopPipe_[0], &stopPipe_[1]}) {
    if (*fd >= 0)
      close(*fd);
    *fd = -1;
  }
  shared_.reset();
}

}  // namespace tavlio
