#include "platform/linux/process/exe_relauncher.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>

#include <fstream>

namespace tavlio {

ExeRelauncher::ExeRelauncher(std::vector<std::string> args, double delaySeconds)
    : args_(std::move(args)), delay_(delaySeconds) {}

ExeRelauncher ExeRelauncher::forThisProcess(double delaySeconds) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0'))
    args.push_back(arg);
  return ExeRelauncher(std::move(args), delaySeconds);
}

bool ExeRelauncher::spawnWaiter() {
  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0 || args_.empty())
    return false;
  exe[n] = '\0';
  // After an upgrade replaced the program, the link names the old file as "PATH (deleted)":
  // start the new one at PATH.
  std::string path = exe;
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted))
    path.resize(path.size() - deleted.size());
  std::vector<char*> argv;
  for (std::string& a : args_)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0)
    return false;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(p[0]);
    ::close(p[1]);
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on, as other threads may hold locks.
    // Keep only 0-2 and the pipe (moved to 3): the listening socket, the control socket and
    // the rest must not outlive this process in its successor.
    ::close(p[1]);
    ::setsid();
    if (p[0] != 3) {
      ::dup2(p[0], 3);  // dup2 clears close-on-exec on 3; the exec below closes it anyway
      ::fcntl(3, F_SETFD, FD_CLOEXEC);
    }
    ::close_range(4, ~0u, 0);
    char byte;
    for (;;) {
      ssize_t r = ::read(3, &byte, 1);
      if (r == 0 || (r < 0 && errno != EINTR))
        break;
    }
    timespec pause{
        static_cast<time_t>(delay_),
        static_cast<long>((delay_ - static_cast<double>(static_cast<time_t>(delay_))) * 1e9)};
    ::nanosleep(&pause, nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  // The write end stays open in this process until it exits; that end of the pipe is the signal.
  ::close(p[0]);
  return true;
}

void ExeRelauncher::relaunchAfterHang() {
  spawnWaiter();
  ::_exit(1);
}

void ExeRelauncher::relaunchAfterExit() {
  spawnWaiter();
}

}  // namespace tavlio
