// HostProcess: the real host (`tavlio --headless --port 0 --config-dir DIR`) as a child process
// with a private HOME, XDG_RUNTIME_DIR and no D-Bus, its log (standard output and error)
// collected on a thread, the control commands, signals, and its memory, descriptor and socket
// figures from /proc. The child ends with the process that started it. Use from one thread; the
// log may be read from any thread. Shared by the robustness tests and the benchmarks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavlio::test_support {

// A scratch folder removed (with everything in it) when this goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs a program to its end; stdout and stderr together in *output.
int runProgram(const std::vector<std::string>& args,
               const std::vector<std::string>& env,
               std::string* output,
               double timeoutSeconds = 15);

// The tavlio binary built with this tree (empty when the build has none).
const char* hostBinary();

struct MemoryUse {
  long rssBytes = 0;   // VmRSS
  long anonBytes = 0;  // RssAnon
};

struct HostOptions {
  std::string binary = hostBinary();
  // Holds the settings folder (root/config), the private home and the runtime folder. Empty: a
  // scratch folder of the host's own, removed after it ends.
  std::string root;
  // With it, the host runs in a private mount namespace whose home folder is a tmpfs of that
  // size (a disk that fills up); that needs user and mount namespaces.
  std::optional<size_t> homeBytes;
  // Only what the host needs (HOME, the XDG folders, PATH, LANG) instead of this process's
  // environment less its home, XDG and D-Bus variables: no DISPLAY, nothing of the desktop.
  bool bareEnvironment = false;
  // How long the host may take to say which port it listens on.
  double startSeconds = 15;
};

class HostProcess {
 public:
  // Empty on failure, with the reason in *error.
  static std::unique_ptr<HostProcess> start(const HostOptions& options, std::string* error);
  // In `root`, with this process's environment (less home, XDG and D-Bus).
  static std::unique_ptr<HostProcess> start(const std::string& root, std::string* error);
  static std::unique_ptr<HostProcess> start(const std::string& root,
                                            std::optional<size_t> homeBytes,
                                            std::string* error);
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;
  // Stops the child (SIGTERM, then SIGKILL after 5 s).
  ~HostProcess();

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  bool running();
  const std::string& configDir() const { return configDir_; }
  const std::vector<std::string>& env() const { return env_; }

  // Index of the next log line; waitFor() looks at lines from `from` on.
  size_t mark() const;
  // The first line at or after `from` that contains `text`, within the timeout.
  std::optional<std::string> waitFor(const std::string& text,
                                     double timeoutSeconds = 10,
                                     size_t from = 0);
  size_t count(const std::string& text) const;
  std::string tail(size_t lines = 12) const;
  // The whole log so far.
  std::string log() const;

  // `tavlio ARGS --config-dir DIR`; the exit status, output in *output.
  int control(std::vector<std::string> args, std::string* output = nullptr);

  // Sends a signal; kill(SIGKILL) then waits for the process to end.
  void kill(int signal);

  std::optional<MemoryUse> memory() const;
  // Resident memory in KiB and the number of open descriptors (-1 when unreadable).
  long rssKb() const;
  int fdCount() const;
  // Open descriptors of the child that are sockets (-1 when unreadable).
  int socketCount() const;
  // One line per open descriptor: "3 -> socket:[1234]".
  std::string describeDescriptors() const;
  // Bytes the child has not yet read, summed over its established loopback connections on
  // port(); nullopt when /proc/net/tcp cannot be read. `connections` gets their number.
  std::optional<long> unreadBytes(int* connections) const;

 private:
  HostProcess() = default;
  void readLog(int fd);

  std::string binary_;
  std::unique_ptr<ScratchDir> ownRoot_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string configDir_;
  std::vector<std::string> env_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::string partial_;  // the line being written
  bool logEnded_ = false;
  std::thread reader_;
  bool reaped_ = false;
};

}  // namespace tavlio::test_support
