// tavlio-helper: the root daemon that keeps the computer awake with its lid closed for tavlio.
// One thread accepts connections and waits for SIGTERM; each accepted caller that passes the
// peer check gets a thread of its own; all state lives on the helper's queue.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/asio_queue.h"
#include "helper/ethtool_wol_device.h"
#include "helper/helper.h"
#include "helper/helper_options.h"
#include "helper/peer_check.h"
#include "helper/system_sleep_control.h"
#include "platform/linux/helper/helper_wire.h"
#include "platform/linux/power/net_interfaces.h"

namespace tavlio {
namespace {

constexpr int kMaxConnections = 16;
constexpr int kIdleSeconds = 30;  // a caller that sends nothing for this long is dropped
std::atomic<int> connections{0};

// The socket systemd passed, or one of our own at path (mode 0666: every caller is checked).
int listeningSocket(const std::string& path) {
  // Passing 1 clears systemd's variables from the environment once they are read. A single
  // descriptor that is not a listening Unix stream socket falls through to the path below.
  int n = sd_listen_fds(1);
  if (n == 1 && sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_STREAM, 1, nullptr, 0) > 0)
    return SD_LISTEN_FDS_START;
  if (n > 1) {
    std::fprintf(stderr, "tavlio-helper: systemd passed %d sockets, expected one\n", n);
    return -1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path holds 108 bytes on Linux with the terminator, so a path may have up to 107.
  if (path.size() >= sizeof addr.sun_path) {
    std::fprintf(stderr, "tavlio-helper: socket path too long\n");
    return -1;
  }
  std::error_code ec;
  // Only the last directory level is created; if its parent is missing too, bind() below fails and
  // that is reported.
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (!dir.empty() && !std::filesystem::exists(dir, ec))
    ::mkdir(dir.c_str(), 0755);
  struct stat st {};
  // lstat judges the path itself, not a symlink's target. A socket left by an earlier run has to
  // go, because bind() refuses a path that exists.
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      std::fprintf(stderr, "tavlio-helper: %s exists and is not a socket\n", path.c_str());
      return -1;
    }
    ::unlink(path.c_str());
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, 8) != 0) {
    std::fprintf(stderr, "tavlio-helper: cannot listen on %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return -1;
  }
  return fd;
}

// Answers one connection on its own thread until a read yields nothing, a request cannot be
// decoded or a reply cannot be written. Ending it leaves the lid-closed mode as it is: that
// changes through requests, the watchdog and shutdown.
void serve(int fd, Helper& helper, SerialQueue& queue) {
  using helper_wire::Request;
  while (std::optional<std::string> body = helper_wire::readMessage(fd)) {
    std::optional<Request> r = helper_wire::decodeRequest(*body);
    if (!r)
      break;
    if (r->call == Request::Call::stillWanted) {
      // Nothing is sent back, so this thread need not wait for the queue.
      queue.async([&helper] { helper.stillWanted(); });
    } else if (r->call == Request::Call::version) {
      if (!helper_wire::writeMessage(fd, helper_wire::encodeVersion(Helper::kVersion)))
        break;
    } else {
      bool ok = false;
      const bool enabled = r->enabled;
      // Waits for the queue, because ok and enabled are locals captured by reference and the reply
      // needs the result.
      queue.sync([&] { ok = helper.setLidClosedMode(enabled); });
      std::fprintf(stderr, "tavlio-helper: lid-closed mode %s (%s)\n", enabled ? "on" : "off",
                   ok ? "done" : "incomplete");
      if (!helper_wire::writeMessage(fd, helper_wire::encodeSuccess(ok)))
        break;
    }
  }
  ::close(fd);
  connections.fetch_sub(1);
}

void accept(int listenFd, const PeerPolicy& policy, Helper& helper, SerialQueue& queue) {
  int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0)
    return;
  PeerVerdict v = checkPeer(fd, policy);
  // Only this thread raises the count, so it cannot grow between this test and the increment: with
  // 16 callers served, the next is refused.
  if (!v.accepted || connections.load() >= kMaxConnections) {
    std::fprintf(stderr, "tavlio-helper: refused %s\n",
                 v.accepted ? "a caller: too many connections" : v.reason.c_str());
    ::close(fd);
    return;
  }
  timeval idle{kIdleSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);
  // Raised before the thread starts, so that the decrement in serve() cannot come first.
  connections.fetch_add(1);
  std::thread([fd, &helper, &queue] { serve(fd, helper, queue); }).detach();
}

int run(const HelperOptions& o) {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  // Blocking the signals keeps them from ending the process and leaves them for signalfd to
  // report.
  sigprocmask(SIG_BLOCK, &mask, nullptr);  // before any thread starts, so all inherit it
  ::signal(SIGPIPE, SIG_IGN);
  int sfd = ::signalfd(-1, &mask, SFD_CLOEXEC);
  int listenFd = listeningSocket(o.socketPath);
  if (sfd < 0 || listenFd < 0)
    return 1;

  std::string wired =
      o.wakeInterface.empty() ? net_interfaces::wiredInterface("/") : o.wakeInterface;
  // Declared before control, which is given the bare pointer. Without a device the lid inhibitor
  // still works, but turning the mode on reports incomplete.
  std::unique_ptr<EthtoolWolDevice> device;
  if (!wired.empty())
    device = std::make_unique<EthtoolWolDevice>(wired);
  SystemSleepControl control(device.get());
  AsioQueue queue("tavlio.helper");
  Helper helper(queue, control, o.timing);
  queue.sync([&] { helper.start(); });
  std::fprintf(stderr, "tavlio-helper: ready (wake interface: %s)\n",
               wired.empty() ? "none" : wired.c_str());

  const PeerPolicy policy{o.group, o.client};
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {sfd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    // A stop signal is looked at first, so it wins over a waiting connection.
    if (fds[1].revents)
      break;
    if (fds[0].revents & POLLIN)
      accept(listenFd, policy, helper, queue);
  }
  // Has to finish before _Exit, which runs no destructors and would leave a changed Wake-on-LAN
  // setting behind.
  queue.sync([&] { helper.shutdown(); });
  std::fprintf(stderr, "tavlio-helper: stopping; sleep is enabled again\n");
  std::fflush(stderr);
  // Connection threads may still be blocked in reads: end without unwinding under them.
  std::_Exit(0);
}

}  // namespace
}  // namespace tavlio

int main(int argc, char** argv) {
  std::string error;
  std::optional<tavlio::HelperOptions> o =
      tavlio::parseHelperOptions(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!o) {
    std::fprintf(stderr, "tavlio-helper: %s\n%s", error.c_str(), tavlio::kHelperUsage);
    // 2 marks a bad command line; run() returns 1 when its descriptors cannot be set up.
    return 2;
  }
  return tavlio::run(*o);
}
