/*
 * Serves one-line requests on a Unix socket from a single thread that polls a wake pipe, the
 * listening socket and its clients. A line read from a client is decoded and given to the handler;
 * the reply comes back through a mutex-guarded mailbox, and a byte in the pipe wakes the thread to
 * write it out. The client map needs no lock because the destructor touches it only after joining
 * that thread. Startup takes the lock file before it touches the socket path, and starts the
 * thread last, once everything it polls exists.
 */
#include "app/control_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/linux/defaults/json_file_defaults_store.h"

namespace tavlio {

namespace {

// Bounds what a client may have buffered without a newline: 65536 bytes still wait for more, 65537
// get an error reply and the client is dropped once that is sent.
constexpr size_t kMaxLine = 64 * 1024;
constexpr size_t kMaxClients = 32;
constexpr auto kIdleLimit = std::chrono::seconds(30);

std::string errnoText() {
  return std::strerror(errno);
}

// The path needs room for its terminating NUL, which the copy includes: with Linux's 108-byte
// sun_path, 107 characters fit and 108 are refused.
bool fillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof addr->sun_path)
    return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// True when a live host accepts connections on `path`.
bool somebodyAnswers(const std::string& path) {
  sockaddr_un addr;
  if (!fillAddress(path, &addr))
    return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  // Nothing is sent; a socket file left by a dead process refuses the connection, while a live
  // host sees an immediate end of input and drops the client.
  bool answered = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return answered;
}

struct Client {
  int fd = -1;
  std::string in;
  std::string out;
  bool busy = false;  // a request is with the handler
  bool eof = false;   // the peer sent everything it will send
  bool tooLong = false;
  std::chrono::steady_clock::time_point lastActivity;
};

// Where replies wait for the socket thread. Reply callbacks hold it weakly, so a late reply
// after the server is gone goes nowhere.
struct Mailbox {
  std::mutex mutex;
  bool stopping = false;
  // Keyed by client id and not by descriptor, since the kernel reuses descriptor numbers after a
  // close.
  std::deque<std::pair<uint64_t, std::string>> replies;
  // Read end, then write end. The mailbox owns the pipe, so a reply callback that has locked its
  // weak pointer can still write to it while the server is being destroyed.
  int wake[2] = {-1, -1};
  ~Mailbox() {
    for (int fd : wake)
      if (fd >= 0)
        close(fd);
  }
  // A full pipe makes this write fail, which is harmless: the bytes already in it wake the poll.
  void poke() {
    char c = 1;
    [[maybe_unused]] ssize_t n = write(wake[1], &c, 1);
  }
};

}  // namespace

Result<std::string> controlSocketPath(const std::string& configDir) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path = runtime && runtime[0] == '/' ? std::string(runtime) + "/tavlio/control"
                                                  : configDir + "/control";
  sockaddr_un addr;
  if (!fillAddress(path, &addr))
    return unexpected("the control socket path " + path + " is too long for a Unix socket");
  return path;
}

struct ControlServer::Impl {
  std::string path;
  std::string lockPath;
  Handler handler;
  int listenFd = -1;
  int lockFd = -1;
  ino_t socketInode = 0;
  std::thread thread;
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();

  std::map<uint64_t, Client> clients;  // the thread's own
  uint64_t nextId = 1;

  // The order matters: stopping is set first so later replies are discarded, the poke ends a poll
  // that may have no timeout, and the join comes before the descriptors the thread uses are
  // closed. After a failed open there is no thread, and whatever was opened is still released.
  ~Impl() {
    {
      std::lock_guard lock(mailbox->mutex);
      mailbox->stopping = true;
    }
    if (thread.joinable()) {
      mailbox->poke();
      thread.join();
    }
    for (auto& [id, c] : clients)
      close(c.fd);
    if (listenFd >= 0) {
      close(listenFd);
      // Remove the socket only while it is still the one this host made.
      struct stat st {};
      if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == socketInode)
        unlink(path.c_str());
    }
    if (lockFd >= 0)
      close(lockFd);  // releases the lock; the file stays, harmless
  }

  Result<void> open() {
    std::string dir = path.substr(0, path.rfind('/'));
    auto made = makePrivateDirectory(dir);
    if (!made)
      return unexpected(made.error());
    lockPath = path + ".lock";
    lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lockFd < 0)
      return unexpected("cannot open " + lockPath + ": " + errnoText());
    // The kernel drops this lock when the process dies, so a crash leaves no stale lock. Holding
    // it before the old socket is examined keeps two starting hosts from deleting each other's.
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK)
        return unexpected("another host is already running (it holds " + lockPath + ")");
      return unexpected("cannot lock " + lockPath + ": " + errnoText());
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode))
        return unexpected(path + " exists and is not a socket; remove it and start again");
      // Catches a host whose lock file was deleted: the open above then made a new file, and
      // locking that one succeeds.
      if (somebodyAnswers(path))
        return unexpected("another host is already running (it answers on " + path + ")");
      if (unlink(path.c_str()) != 0)
        return unexpected("cannot remove the stale socket " + path + ": " + errnoText());
    }
    sockaddr_un addr;
    if (!fillAddress(path, &addr))
      return unexpected("the control socket path " + path + " is too long");
    listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0)
      return unexpected("cannot make the control socket: " + errnoText());
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      std::string err = errnoText();
      close(listenFd);
      // Keeps the destructor from closing the descriptor again and from looking at the path, which
      // this host did not bind.
      listenFd = -1;
      return unexpected("cannot bind the control socket " + path + ": " + err);
    }
    // Until listen runs, connections are refused, so nobody gets in while the socket still has the
    // mode the umask gave it.
    if (chmod(path.c_str(), 0600) != 0 || listen(listenFd, 8) != 0 || lstat(path.c_str(), &st) != 0)
      return unexpected("cannot set up the control socket " + path + ": " + errnoText());
    socketInode = st.st_ino;
    if (pipe2(mailbox->wake, O_CLOEXEC | O_NONBLOCK) != 0)
      return unexpected("cannot make a pipe: " + errnoText());
    thread = std::thread([this] { loop(); });
    return {};
  }

  void loop() {
    for (;;) {
      {
        std::lock_guard lock(mailbox->mutex);
        if (mailbox->stopping)
          return;
        while (!mailbox->replies.empty()) {
          auto [id, line] = std::move(mailbox->replies.front());
          mailbox->replies.pop_front();
          auto it = clients.find(id);
          if (it == clients.end())
            continue;  // the client left before its answer
          it->second.out += line;
          it->second.busy = false;
        }
      }
      std::vector<pollfd> fds;
      std::vector<uint64_t> ids;
      fds.push_back({mailbox->wake[0], POLLIN, 0});
      fds.push_back({listenFd, POLLIN, 0});
      for (auto& [id, c] : clients) {
        short events = 0;
        // A busy client is not polled for input, so its requests run one at a time and the replies
        // keep their order.
        if (!c.busy && !c.eof)
          events |= POLLIN;
        if (!c.out.empty())
          events |= POLLOUT;
        // A peer that hung up while its answer is being made would make poll spin: leave it out.
        fds.push_back({c.eof && c.out.empty() ? -1 : c.fd, events, 0});
        ids.push_back(id);
      }
      // Clients are timed out once a second; with none, nothing runs until one comes or the
      // mailbox is poked.
      int n = poll(fds.data(), fds.size(), clients.empty() ? -1 : 1000);
      if (n < 0 && errno != EINTR)
        return;
      if (fds[0].revents & POLLIN) {
        char buf[64];
        // Emptied so that the next poll can sleep; several pokes collapse into one pass, and the
        // replies are taken at the top of the next round.
        while (read(mailbox->wake[0], buf, sizeof buf) > 0) {
        }
      }
      if (fds[1].revents & POLLIN)
        acceptClients();
      auto now = std::chrono::steady_clock::now();
      // Entry i of ids belongs to fds[i + 2], after the pipe and the listener. Clients without
      // events are serviced too, for the idle limit; those just accepted wait for the next round.
      for (size_t i = 0; i < ids.size(); ++i) {
        auto it = clients.find(ids[i]);
        if (it == clients.end())
          continue;
        if (!service(ids[i], it->second, fds[i + 2].revents, now)) {
          close(it->second.fd);
          clients.erase(it);
        }
      }
    }
  }

  void acceptClients() {
    for (;;) {
      int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0)
        return;
      ucred cred{};
      socklen_t len = sizeof cred;
      if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid() ||
          clients.size() >= kMaxClients) {
        close(fd);  // another user's process (or too many at once): not ours to serve
        continue;
      }
      Client c;
      c.fd = fd;
      c.lastActivity = std::chrono::steady_clock::now();
      clients.emplace(nextId++, std::move(c));
    }
  }

  // Reads, writes and dispatches; false when the client should be dropped.
  bool service(uint64_t id, Client& c, short revents, std::chrono::steady_clock::time_point now) {
    if (revents & (POLLERR | POLLNVAL))
      return false;
    if (revents & POLLOUT) {
      ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR)
        return false;
      if (n > 0) {
        // A short send leaves the rest in out, which asks for POLLOUT again.
        c.out.erase(0, size_t(n));
        c.lastActivity = now;
      }
    }
    // A hangup is read like data: bytes sent before it still arrive, and the empty read after them
    // sets eof.
    if (!c.eof && (revents & (POLLIN | POLLHUP))) {
      char buf[4096];
      ssize_t n = recv(c.fd, buf, sizeof buf, 0);
      if (n == 0)
        c.eof = true;
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        return false;
      else if (n > 0) {
        c.in.append(buf, size_t(n));
        c.lastActivity = now;
      }
    }
    if (!c.busy && !c.tooLong) {
      size_t nl = c.in.find('\n');
      if (nl != std::string::npos) {
        std::string line = c.in.substr(0, nl);
        c.in.erase(0, nl + 1);
        dispatch(id, c, line);
      } else if (c.in.size() > kMaxLine) {
        c.out += encodeControlReply({false, "the request is too long", {}}) + "\n";
        c.in.clear();
        c.tooLong = true;
      }
    }
    bool idle = !c.busy && c.out.empty();
    // A client that closed its sending side stays until its complete lines are answered; an
    // unfinished last line is discarded.
    if (idle && (c.tooLong || (c.eof && c.in.find('\n') == std::string::npos)))
      return false;
    if (idle && now - c.lastActivity > kIdleLimit)
      return false;
    return true;
  }

  void dispatch(uint64_t id, Client& c, const std::string& line) {
    auto request = decodeControlRequest(line);
    if (!request) {
      c.out += encodeControlReply({false, request.error(), {}}) + "\n";
      return;
    }
    c.busy = true;
    // Copies of the callback share this flag. A second reply would otherwise add a stray line and
    // clear busy for a later request.
    auto once = std::make_shared<std::once_flag>();
    std::weak_ptr<Mailbox> weak = mailbox;
    handler(*request, [weak, id, once](ControlReply reply) {
      std::call_once(*once, [&] {
        auto box = weak.lock();
        if (!box)
          return;
        {
          std::lock_guard lock(box->mutex);
          if (box->stopping)
            return;
          box->replies.emplace_back(id, encodeControlReply(reply) + "\n");
        }
        box->poke();
      });
    });
  }
};

Result<std::unique_ptr<ControlServer>> ControlServer::start(const std::string& path,
                                                            Handler handler) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  impl->handler = std::move(handler);
  auto opened = impl->open();
  if (!opened) {
    // Do not remove a socket that belongs to the other host.
    if (impl->listenFd < 0)
      impl->socketInode = 0;
    return unexpected(opened.error());
  }
  return std::unique_ptr<ControlServer>(new ControlServer(std::move(impl)));
}

ControlServer::ControlServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ControlServer::~ControlServer() = default;

const std::string& ControlServer::path() const {
  return impl_->path;
}

}  // namespace tavlio
