// HostProcess: the real host (`tavlio --headless --port 0 --config-dir DIR`) as a child process
// with a private HOME, XDG_RUNTIME_DIR and no D-Bus, its log collected on a thread, the control
// commands, signals, and its memory and descriptor figures from /proc. Use from one test thread;
// the log may be read from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavlio::robust {

// A scratch folder removed (with everything in it) when this goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs a program to its end; stdout and stderr together in *output.
int runProgram(const std::vector<std::string>& args,
               const std::vector<std::string>& env,
               std::string* output,
               double timeoutSeconds = 15);

class HostProcess {
 public:
  // `root` holds the settings folder (root/config) and the private home. Empty on failure, with
  // the reason in *error.
  static std::unique_ptr<HostProcess> start(const std::string& root, std::string* error) {
    return start(root, std::nullopt, error);
  }
  // With `homeBytes`, the host runs in a private mount namespace whose home folder is a tmpfs of
  // that size (a disk that fills up); that needs user and mount namespaces.
  static std::unique_ptr<HostProcess> start(const std::string& root,
                                            std::optional<size_t> homeBytes,
                                            std::string* error);
  ~HostProcess();

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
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

  // `tavlio ARGS --config-dir DIR`; the exit status, output in *output.
  int control(std::vector<std::string> args, std::string* output = nullptr);

  // Sends a signal; kill(SIGKILL) then waits for the process to end.
  void kill(int signal);
  bool running();
  // Resident memory in KiB and the number of open descriptors (-1 when unreadable).
  long rssKb() const;
  int fdCount() const;
  // One line per open descriptor: "3 -> socket:[1234]".
  std::string describeDescriptors() const;

 private:
  HostProcess() = default;
  void readLog(int fd);

  pid_t pid_ = -1;
  uint16_t port_ = 0;
  std::string configDir_;
  std::vector<std::string> env_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool logEnded_ = false;
  std::thread reader_;
  bool reaped_ = false;
};

// The tavlio binary this suite was built with.
const char* hostBinary();

}  // namespace tavlio::robust
