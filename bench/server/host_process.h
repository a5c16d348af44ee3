// HostProcess: one `tavlio --headless --port 0` child in a private, throw-away environment
// (HOME, XDG folders and the runtime folder under a temporary directory, D-Bus addresses that
// lead nowhere, no DISPLAY), with its memory and sockets read from /proc. Use from one thread;
// the child's log is drained by a thread of its own. The destructor stops the child and removes
// the temporary directory.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavlio::bench {

struct MemoryUse {
  long rssBytes = 0;   // VmRSS
  long anonBytes = 0;  // RssAnon
};

class HostProcess {
 public:
  // Starts `hostPath` and waits (up to `limitSeconds`) until it says which port it listens on.
  // Null with `error` set when it cannot be started or never listens.
  static std::unique_ptr<HostProcess> start(const std::string& hostPath,
                                            double limitSeconds,
                                            std::string* error);
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  bool running();
  std::optional<MemoryUse> memory() const;
  // Open file descriptors of the child that are sockets.
  int socketCount() const;
  // Bytes the child has not yet read, summed over its established loopback connections on
  // port(); nullopt when /proc/net/tcp cannot be read. `connections` gets their number.
  std::optional<long> unreadBytes(int* connections) const;
  // The child's log so far (standard error), for error messages.
  std::string log() const;

 private:
  HostProcess() = default;
  void drainLog(int fd);
  void stop();

  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string tempDir_;
  std::thread logThread_;
  mutable std::mutex logLock_;
  std::string log_;
  std::atomic<int> portSeen_{0};
};

}  // namespace tavlio::bench
