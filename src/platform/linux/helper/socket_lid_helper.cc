/*
 * Asks the helper to change or confirm lid-closed mode, or to give its version, using one short
 * connection per request. Each public method connects, lets exchange send the request and wait,
 * and decodes any reply; the Fd guard closes the socket on every return path.
 */
#include "platform/linux/helper/socket_lid_helper.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/linux/helper/helper_wire.h"

namespace tavlio {

namespace {

using helper_wire::Request;

// Owns the descriptor and closes it at scope end. A copy would close it twice, so keep it as a
// local.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0)
      ::close(fd);
  }
};

// Sends one request and, when `answer` is set, reads one reply.
std::optional<std::string> exchange(int fd, const Request& r, bool answer) {
  if (!helper_wire::writeMessage(fd, helper_wire::encodeRequest(r)))
    return std::nullopt;
  if (!answer) {
    // No reply comes; wait until the helper has read the request and closed, so this process
    // is still there while the helper checks who sent it.
    ::shutdown(fd, SHUT_WR);
    uint8_t sink[64];
    // Close, error and timeout all end this loop alike, so the result only says that the request
    // was sent.
    while (::read(fd, sink, sizeof sink) > 0) {
    }
    return std::string();
  }
  return helper_wire::readMessage(fd);
}

}  // namespace

SocketLidHelper::SocketLidHelper(std::string path, double timeoutSeconds)
    : path_(std::move(path)), timeout_(timeoutSeconds) {}

// The caller owns the returned descriptor.
int SocketLidHelper::connectToHelper() const {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte is kept for the terminating null: sun_path holds 108 bytes on Linux, so 107 is the
  // longest path.
  if (path_.size() >= sizeof addr.sun_path)
    return -1;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout_);
  // A timeout of 2.5 becomes 2 s and 500000 µs. Zero in both fields would mean waiting without
  // limit.
  tv.tv_usec = static_cast<suseconds_t>((timeout_ - static_cast<double>(tv.tv_sec)) * 1e6);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::optional<bool> SocketLidHelper::setLidClosedMode(bool enabled) {
  Fd s{connectToHelper()};
  if (s.fd < 0)
    return std::nullopt;
  Request r{Request::Call::setLidClosedMode, enabled};
  std::optional<std::string> reply = exchange(s.fd, r, true);
  if (!reply)
    return std::nullopt;
  // Empty means no usable answer came; false means the helper answered and reported no success.
  return helper_wire::decodeSuccess(*reply);
}

bool SocketLidHelper::stillWanted() {
  Fd s{connectToHelper()};
  if (s.fd < 0)
    return false;
  return exchange(s.fd, Request{Request::Call::stillWanted, false}, false).has_value();
}

std::optional<int> SocketLidHelper::version() {
  Fd s{connectToHelper()};
  if (s.fd < 0)
    return std::nullopt;
  std::optional<std::string> reply = exchange(s.fd, Request{Request::Call::version, false}, true);
  if (!reply)
    return std::nullopt;
  return helper_wire::decodeVersion(*reply);
}

}  // namespace tavlio
