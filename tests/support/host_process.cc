/*
 * Runs the real host as a child process and lets tests watch it from outside. start prepares
 * folders and an environment, spawns the program and waits for its log to name the port. A reader
 * thread owns the output pipe and turns it into lines_, which the log methods share with it under
 * mutex_. The process figures come from /proc by pid_, and control runs the same binary again as a
 * short-lived command through runProgram. Once the child is reaped its pid may belong to another
 * process, so reaped_ guards the signalling.
 */
#include "host_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tavlio::test_support {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers borrow from v, which must outlive the result and stay unchanged. execve needs the
// closing null to find the end of the list.
std::vector<char*> cStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const std::string& s : v)
    out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Starts args with env; the child's stdout and stderr go to the returned pipe end. The child
// gets SIGTERM when this process ends, whatever happens to it.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int* out) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of programs started here. The copies dup2 makes below
  // do not inherit the flag, so the child's stdout and stderr survive execve.
  if (pipe2(fds, O_CLOEXEC) != 0)
    return -1;
  // Everything the child needs is made before fork: after it only async-signal-safe calls.
  auto argv = cStrings(args);
  auto envp = cStrings(env);
  // Taken before fork so the child can tell whether it has already been handed to another parent.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
      _exit(127);  // the parent ended before the signal was asked for
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. The text goes down the pipe, so it shows up in the caller's
    // output or log; _exit skips the exit handlers and stdio buffers copied from the parent.
    const char message[] = "cannot run the program\n";
    (void)!write(STDERR_FILENO, message, sizeof message - 1);
    _exit(127);
  }
  // The parent must drop its write end, or reading would not reach end of file after the child
  // exits.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  *out = fds[0];
  return pid;
}

// "VmRSS:     12345 kB" -> 12345 * 1024.
long statusField(const std::string& text, const std::string& name) {
  // The leading newline and the colon pin the match to a whole field name at the start of a line.
  // The text must therefore begin with a newline for its first line to be found.
  size_t at = text.find("\n" + name + ":");
  if (at == std::string::npos)
    return -1;
  return std::strtol(text.c_str() + at + name.size() + 2, nullptr, 10) * 1024;
}

// Reads to the end instead of asking for the size, which /proc files report as 0. A file that
// cannot be opened gives an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

const char* hostBinary() {
#ifdef TAVLIO_HOST_BIN
  return TAVLIO_HOST_BIN;
#else
  return "";
#endif
}

ScratchDir::ScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tavlio-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated copy. If
  // it fails, path_ stays empty and the destructor removes nothing.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()))
    path_ = buf.data();
}

ScratchDir::~ScratchDir() {
  if (!path_.empty()) {
    std::error_code ec;
    // The error_code form reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, ec);
  }
}

int runProgram(const std::vector<std::string>& args,
               const std::vector<std::string>& env,
               std::string* output,
               double timeoutSeconds) {
  int fd = -1;
  pid_t pid = spawn(args, env, &fd);
  if (pid < 0) {
    if (output)
      *output = "cannot start " + args[0];
    return -1;
  }
  std::string text;
  auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  char buf[4096];
  for (;;) {
    int left =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      text += "\n(timed out)";
      break;
    }
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where the deadline decides whether to
    // go on.
    if (poll(&p, 1, left) <= 0)
      continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    text.append(buf, size_t(n));
  }
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output)
    *output = text;
  // -1 stands for a program that was ended by a signal, including the timeout's SIGKILL, as well
  // as for one that could not be started. A failed execve shows as 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::unique_ptr<HostProcess> HostProcess::start(const HostOptions& options, std::string* error) {
  std::unique_ptr<HostProcess> host(new HostProcess());
  host->binary_ = options.binary;
  std::string root = options.root;
  // A folder made here belongs to the host object; one passed in is left to the caller.
  if (root.empty()) {
    host->ownRoot_ = std::make_unique<ScratchDir>();
    root = host->ownRoot_->path();
    if (root.empty()) {
      *error = std::string("cannot make a scratch folder: ") + std::strerror(errno);
      return nullptr;
    }
  }
  host->configDir_ = root + "/config";
  std::string home = root + "/home", runtime = root + "/run";
  // The results are ignored, so a root already used by an earlier host works again with its
  // contents kept. The root itself must exist, as mkdir makes no parents.
  mkdir(home.c_str(), 0700);
  mkdir(runtime.c_str(), 0700);
  if (options.bareEnvironment) {
    host->env_ = {
        "XDG_CONFIG_HOME=" + home + "/.config",
        "XDG_DATA_HOME=" + home + "/.local/share",
        "PATH=/usr/bin:/bin",
        "LANG=C.UTF-8",
    };
  } else {
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      for (const char* drop :
           {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_STATE_HOME=", "XDG_RUNTIME_DIR=",
            "DBUS_SESSION_BUS_ADDRESS=", "DBUS_SYSTEM_BUS_ADDRESS="}) {
        // The names include the equals sign, so "HOME=" does not match HOMEPAGE=x. Old values have
        // to go because the new ones are appended, and a lookup usually finds the first of two
        // entries.
        if (kv.rfind(drop, 0) == 0)
          kv.clear();
      }
      if (!kv.empty())
        host->env_.push_back(kv);
    }
  }
  host->env_.push_back("HOME=" + home);
  host->env_.push_back("XDG_RUNTIME_DIR=" + runtime);
  // No bus to reach: nothing is advertised on the machine's real interfaces.
  host->env_.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
  host->env_.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + root + "/no-system-bus");

  // Port 0 lets the system pick a free port, so hosts can run side by side; the real number is
  // read from the log below.
  std::vector<std::string> args = {host->binary_, "--headless",   "--port",
                                   "0",           "--config-dir", host->configDir_};
  // Gives the home folder a file system of limited size, visible only inside the host's own mount
  // namespace. After the script, sh takes home as $0 and the host's command line as "$@". The
  // config folder lies beside home, not in it, so control still sees the same one.
  if (options.homeBytes) {
    // unshare and sh exec in place: the pid stays the host's.
    args.insert(args.begin(),
                {"/usr/bin/unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c",
                 "mount -t tmpfs -o size=" + std::to_string(*options.homeBytes) +
                     " tmpfs \"$0\" && exec \"$@\"",
                 home});
  }
  int fd = -1;
  host->pid_ = spawn(args, host->env_, &fd);
  if (host->pid_ < 0) {
    *error = "cannot start " + host->binary_;
    return nullptr;
  }
  // The thread takes over fd and closes it. It uses the raw pointer, which holds because the
  // destructor joins it before the object goes. From here on an early return cleans up through
  // that destructor.
  host->reader_ = std::thread([h = host.get(), fd] { h->readLog(fd); });
  auto line = host->waitFor("listening on port ", options.startSeconds);
  if (!line) {
    *error = "the host did not start listening: " + host->tail();
    return nullptr;
  }
  // 18 is the length of "listening on port ", so "listening on port 40123" leaves "40123".
  host->port_ = uint16_t(std::stoi(line->substr(line->find("listening on port ") + 18)));
  return host;
}

std::unique_ptr<HostProcess> HostProcess::start(const std::string& root, std::string* error) {
  return start(root, std::nullopt, error);
}

std::unique_ptr<HostProcess> HostProcess::start(const std::string& root,
                                                std::optional<size_t> homeBytes,
                                                std::string* error) {
  HostOptions options;
  options.root = root;
  options.homeBytes = homeBytes;
  return start(options, error);
}

HostProcess::~HostProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGTERM);
    // Allows 100 waits of 50 ms, about 5 seconds, for a normal exit; running also reaps the child.
    // The join comes last because the reader ends when the pipe's write end is closed.
    for (int i = 0; i < 100 && running(); ++i)
      usleep(50000);
    if (running())
      kill(SIGKILL);
  }
  if (reader_.joinable())
    reader_.join();
}

void HostProcess::readLog(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
      break;
    std::lock_guard<std::mutex> guard(mutex_);
    // A read can end in the middle of a line. "list" followed by "ening\nfoo" gives the line
    // "listening" and leaves "foo" in partial_ until its newline arrives.
    partial_.append(buf, size_t(n));
    size_t nl;
    while ((nl = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, nl));
      partial_.erase(0, nl + 1);
      cv_.notify_all();
    }
  }
  close(fd);
  std::lock_guard<std::mutex> guard(mutex_);
  // Set under the lock and announced, so waitFor gives up at once when the host dies instead of
  // sitting out its timeout.
  logEnded_ = true;
  cv_.notify_all();
}

// Take the mark before triggering an action and pass it to waitFor as from; older lines with the
// same text are then not matched.
size_t HostProcess::mark() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return lines_.size();
}

std::optional<std::string> HostProcess::waitFor(const std::string& text,
                                                double timeoutSeconds,
                                                size_t from) {
  auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    for (size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i].find(text) != std::string::npos)
        return lines_[i];
    }
    if (logEnded_ || cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      // A line may have been added between the timeout and getting the lock back, so the lines are
      // searched once more before giving up.
      for (size_t i = from; i < lines_.size(); ++i) {
        if (lines_[i].find(text) != std::string::npos)
          return lines_[i];
      }
      return std::nullopt;
    }
  }
}

// Counts lines, not occurrences: a line holding the text twice adds one.
size_t HostProcess::count(const std::string& text) const {
  std::lock_guard<std::mutex> guard(mutex_);
  size_t n = 0;
  for (const std::string& line : lines_)
    n += line.find(text) != std::string::npos;
  return n;
}

std::string HostProcess::tail(size_t n) const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string out;
  // The comparison comes first because the sizes are unsigned: 3 lines minus 10 would wrap to a
  // huge index.
  for (size_t i = lines_.size() > n ? lines_.size() - n : 0; i < lines_.size(); ++i)
    out += lines_[i] + "\n";
  return out;
}

std::string HostProcess::log() const {
  std::lock_guard<std::mutex> guard(mutex_);
  std::string out;
  for (const std::string& line : lines_)
    out += line + "\n";
  // An unfinished last line appears here but not in tail, count or waitFor.
  return out + partial_;
}

// control({"approve"}) runs the binary with approve --config-dir and the host's folder, in the
// host's environment, so the command finds the running host's files.
int HostProcess::control(std::vector<std::string> args, std::string* output) {
  args.insert(args.begin(), binary_);
  args.push_back("--config-dir");
  args.push_back(configDir_);
  return runProgram(args, env_, output);
}

void HostProcess::kill(int signal) {
  if (pid_ <= 0 || reaped_)
    return;
  ::kill(pid_, signal);
  // SIGKILL cannot be caught, so waiting for the exit is short. After other signals the child may
  // live on, and running reaps it later.
  if (signal == SIGKILL) {
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
  }
}

// Has a side effect: a child that has exited is reaped here. Without that it would remain as a
// zombie and its pid would still exist.
bool HostProcess::running() {
  if (pid_ <= 0 || reaped_)
    return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    return false;
  }
  return true;
}

std::optional<MemoryUse> HostProcess::memory() const {
  if (pid_ <= 0)
    return std::nullopt;
  std::string status = "\n" + readAll("/proc/" + std::to_string(pid_) + "/status");
  MemoryUse use{statusField(status, "VmRSS"), statusField(status, "RssAnon")};
  // A process that has exited but is not yet reaped has a status file without VmRSS, which gives
  // nullopt.
  if (use.rssBytes < 0)
    return std::nullopt;
  return use;
}

long HostProcess::rssKb() const {
  auto use = memory();
  return use ? use->rssBytes / 1024 : -1;
}

int HostProcess::fdCount() const {
  std::string path = "/proc/" + std::to_string(pid_) + "/fd";
  DIR* dir = opendir(path.c_str());
  if (!dir)
    return -1;
  int n = 0;
  // Skips "." and "..". The descriptor opendir uses belongs to this process, so it does not add to
  // the host's count.
  while (dirent* e = readdir(dir))
    n += e->d_name[0] != '.';
  closedir(dir);
  return n;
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
    // Socket links read like "socket:[12345]". The "." and ".." entries are not links, so readlink
    // fails for them and they are not counted.
    if (n > 0 && std::strncmp(target, "socket:", 7) == 0)
      ++sockets;
  }
  closedir(d);
  return sockets;
}

std::string HostProcess::describeDescriptors() const {
  std::string path = "/proc/" + std::to_string(pid_) + "/fd";
  std::string out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(path, ec)) {
    std::error_code linkError;
    // A descriptor may close between the listing and this call; its target is then printed empty.
    auto target = std::filesystem::read_symlink(e.path(), linkError);
    out += e.path().filename().string() + " -> " + target.string() + "\n";
  }
  return out;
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
      // State 01 is an established connection, so the listening socket is left out.
      if (colon == std::string::npos || split == std::string::npos || state != "01")
        continue;
      // Ports are in hexadecimal: "0100007F:1F90" is port 8080. Matching the local side picks the
      // host's end of a loopback connection and not the phone's.
      if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port_)
        continue;
      ++count;
      // The part after the colon is the receive queue: "00000000:0000000A" adds 10 bytes the host
      // has not read yet.
      unread += std::strtol(queues.c_str() + split + 1, nullptr, 16);
    }
  }
  if (connections)
    *connections = count;
  if (!readAny)
    return std::nullopt;
  return unread;
}

}  // namespace tavlio::test_support
