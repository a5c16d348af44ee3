/*
 * Performs one exchange over a Unix stream socket: connect, write the request as a JSON line, then
 * read up to the first newline and decode what precedes it. Failures come back as sentences for
 * the person at the command line. The time limit covers only the wait for the reply, as its clock
 * starts once the request is written.
 */
#include "app/control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace tavlio {

namespace {

// Closes the descriptor on every return path; the negative value of a failed socket() is left
// alone.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0)
      close(fd);
  }
};

}  // namespace

Result<ControlReply> sendControlRequest(const std::string& path,
                                        const ControlRequest& request,
                                        double timeoutSeconds) {
  const std::string noHost = "no host is running (no control socket at " + path + ")";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    return unexpected("the control socket path " + path + " is too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  Fd s{socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0)
    return unexpected(std::string("cannot make a socket: ") + std::strerror(errno));
  if (connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // ECONNREFUSED is what a leftover socket file gives once its host is gone, so it counts as no
    // host, like a missing path.
    if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR)
      return unexpected(noHost);
    return unexpected("cannot reach the host at " + path + ": " + std::strerror(errno));
  }
  std::string out = encodeControlRequest(request) + "\n";
  size_t off = 0;
  while (off < out.size()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE that would end the
    // process.
    ssize_t n = send(s.fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return unexpected(std::string("the host closed the control connection: ") +
                        std::strerror(errno));
    off += size_t(n);
  }
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(timeoutSeconds * 1000));
  std::string in;
  for (;;) {
    size_t nl = in.find('\n');
    if (nl != std::string::npos)
      return decodeControlReply(std::string_view(in).substr(0, nl));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return unexpected(std::string("the host did not answer in time"));
    pollfd p{s.fd, POLLIN, 0};
    int r = poll(&p, 1, int(left.count()));
    if (r < 0 && errno == EINTR)
      continue;
    // A timeout goes back to the deadline check, which returns the error.
    if (r <= 0)
      continue;
    char buf[4096];
    ssize_t n = recv(s.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return unexpected(std::string("the host closed the control connection without answering"));
    in.append(buf, size_t(n));
    if (in.size() > 16 * 1024 * 1024)
      return unexpected(std::string("the host's answer is too long"));
  }
}

}  // namespace tavlio
