/*
 * Runs the host program as a child process in a temporary folder and measures it from outside
 * through /proc. start() forks it, hands its stderr to a thread running drainLog(), and waits
 * until that thread finds the listening port in the log. stop() ends the process before joining
 * the thread, and the destructor then removes the folder.
 */
#include "host_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace tavlio::bench {
namespace {

using Clock = std::chrono::steady_clock;

// "VmRSS:     12345 kB" -> 12345 * 1024.
long statusField(const std::string& text, const std::string& name) {
  // The leading newline ties the match to the start of a line, so memory() puts one before the
  // text. For "VmRSS: 12345 kB" the number is read from 5 + 2 characters past the match, giving
  // 12345 * 1024 = 12641280.
  size_t at = text.find("\n" + name + ":");
  if (at == std::string::npos)
    return -1;
  return std::strtol(text.c_str() + at + name.size() + 2, nullptr, 10) * 1024;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::unique_ptr<HostProcess> HostProcess::start(const std::string& hostPath,
                                                double limitSeconds,
                                                std::string* error) {
  // Owned from here on, so every early return below runs the destructor, which stops a started
  // child and removes the folder.
  std::unique_ptr<HostProcess> host(new HostProcess());
  char pattern[] = "/tmp/tavlio-serverbench-XXXXXX";
  if (!mkdtemp(pattern)) {
    *error = std::string("cannot make a temporary folder: ") + std::strerror(errno);
    return nullptr;
  }
  host->tempDir_ = pattern;
  const std::string home = host->tempDir_ + "/home";
  const std::string runtime = host->tempDir_ + "/run";
  const std::string config = host->tempDir_ + "/config";
  for (const std::string& dir : {home, runtime, config})
    mkdir(dir.c_str(), 0700);

  // execve() gets this list in place of the inherited environment, so the user's own folders and
  // bus addresses are not passed on.
  std::vector<std::string> env = {
      "HOME=" + home,
      "XDG_RUNTIME_DIR=" + runtime,
      "XDG_CONFIG_HOME=" + home + "/.config",
      "XDG_DATA_HOME=" + home + "/.local/share",
      "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + runtime + "/no-system-bus",
      "DBUS_SESSION_BUS_ADDRESS=disabled:",
      "PATH=/usr/bin:/bin",
      "LANG=C.UTF-8",
  };
  std::vector<std::string> args = {hostPath, "--headless", "--port", "0", "--config-dir", config};
  // These point into the strings of args and env, which must stay unchanged until execve().
  // Building them before fork() keeps allocation out of the child.
  std::vector<char*> argv, envp;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  int logPipe[2];
  if (pipe2(logPipe, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    close(logPipe[0]);
    close(logPipe[1]);
    return nullptr;
  }
  if (pid == 0) {
    // The host ends with this benchmark, whatever happens to it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    dup2(devNull, STDOUT_FILENO);
    dup2(logPipe[1], STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve() fails. The text goes through the pipe into the log, and _exit()
    // skips the exit handlers and stdio buffers inherited from the parent.
    const char message[] = "cannot run the host\n";
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    _exit(127);
  }
  // With this copy left open, drainLog() would never see the end of the pipe and the join in
  // stop() would hang.
  close(logPipe[1]);
  host->pid_ = pid;
  HostProcess* raw = host.get();
  int readEnd = logPipe[0];
  host->logThread_ = std::thread([raw, readEnd] { raw->drainLog(readEnd); });

  auto deadline = Clock::now() + std::chrono::duration<double>(limitSeconds);
  // portSeen_ is 0 while waiting, the port once found, or -1 when the log ended without one, so a
  // host that dies early ends the wait before the limit.
  while (host->portSeen_.load() == 0 && Clock::now() < deadline && host->running())
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (host->portSeen_.load() <= 0) {
    *error = "the host did not start listening; its log:\n" + host->log();
    return nullptr;
  }
  host->port_ = static_cast<uint16_t>(host->portSeen_.load());
  return host;
}

HostProcess::~HostProcess() {
  stop();
  std::error_code ignored;
  if (!tempDir_.empty())
    std::filesystem::remove_all(tempDir_, ignored);
}

void HostProcess::drainLog(int fd) {
  static const std::string kListening = "listening on port ";
  std::string line;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0)
      break;
    std::lock_guard<std::mutex> guard(logLock_);
    log_.append(chunk, static_cast<size_t>(n));
    size_t at = log_.find(kListening);
    if (portSeen_.load() == 0 && at != std::string::npos) {
      int port = std::atoi(log_.c_str() + at + kListening.size());
      if (port > 0)
        portSeen_.store(port);
    }
  }
  close(fd);
  if (portSeen_.load() == 0)
    portSeen_.store(-1);
}

bool HostProcess::running() {
  if (pid_ <= 0)
    return false;
  int status = 0;
  // Reaps the child if it has ended. pid_ then becomes -1, so stop() cannot signal another process
  // that reuses the number.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void HostProcess::stop() {
  if (running()) {
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (running() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running()) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  // The thread reads until the pipe's write end closes, so the join comes after the process is
  // gone.
  if (logThread_.joinable())
    logThread_.join();
}

std::optional<MemoryUse> HostProcess::memory() const {
  if (pid_ <= 0)
    return std::nullopt;
  std::string status = "\n" + readAll("/proc/" + std::to_string(pid_) + "/status");
  MemoryUse use{statusField(status, "VmRSS"), statusField(status, "RssAnon")};
  // A process that has ended but is not yet reaped has no VmRSS and gives no result; a missing
  // RssAnon alone is passed on as -1.
  if (use.rssBytes < 0)
    return std::nullopt;
  return use;
}

int HostProcess::socketCount() const {
  std::string dir = "/proc/" + std::to_string(pid_) + "/fd";
  DIR* d = opendir(dir.c_str());
  if (!d)
    return -1;
  int sockets = 0;
  while (dirent* entry = readdir(d)) {
    char target[64];
    std::string link = dir + "/" + entry->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n > 0 && std::strncmp(target, "socket:", 7) == 0)
      ++sockets;
  }
  closedir(d);
  return sockets;
}

std::optional<long> HostProcess::unreadBytes(int* connections) const {
  long unread = 0;
  int count = 0;
  bool readAny = false;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(path);
    if (!in)
      continue;
    readAny = true;
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
      // "  sl  local_address rem_address   st tx_queue:rx_queue ..."
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues;
      fields >> slot >> local >> remote >> state >> queues;
      size_t colon = local.rfind(':');
      size_t split = queues.find(':');
      // State 01 is an established connection, which leaves out the listening socket. Ports and
      // queue sizes are hexadecimal: local 0100007F:1F90 is port 8080, and queues
      // 00000000:00000200 add 512 unread bytes.
      if (colon == std::string::npos || split == std::string::npos || state != "01")
        continue;
      if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port_)
        continue;
      ++count;
      unread += std::strtol(queues.c_str() + split + 1, nullptr, 16);
    }
  }
  if (connections)
    *connections = count;
  if (!readAny)
    return std::nullopt;
  return unread;
}

std::string HostProcess::log() const {
  // drainLog() may be appending on its own thread, so the copy is made under the lock.
  std::lock_guard<std::mutex> guard(logLock_);
  return log_;
}

}  // namespace tavlio::bench
