// Child processes for the accessibility tests (a private bus, the GTK test applications), and
// the private session bus with accessibility switched on that they share.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace tavlio {

inline constexpr int kStartTimeoutMs = 20000;

// A child process with its stdout on a pipe; killed (by its own pid) when destroyed.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> extraEnv) {
    int fds[2];
    if (pipe(fds) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (auto& a : argv)
      args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      env.push_back(*e);
    for (auto& e : extraEnv)
      env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  // Waits up to `timeoutMs` for the child to end by itself; true when it did.
  bool waitForExit(int timeoutMs) {
    for (int waited = 0; pid_ > 0 && waited <= timeoutMs; waited += 20) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      usleep(20000);
    }
    return pid_ <= 0;
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
      close(out_);
  }
  pid_t pid() const { return pid_; }
  // The next line of output, or "" when none comes in time.
  std::string readLine() {
    std::string line;
    while (true) {
      pollfd fd{out_, POLLIN, 0};
      if (poll(&fd, 1, kStartTimeoutMs) <= 0)
        return "";
      char c;
      if (read(out_, &c, 1) != 1)
        return "";
      if (c == '\n')
        return line;
      line.push_back(c);
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

inline bool run(std::vector<std::string> argv, std::vector<std::string> env) {
  Child c(std::move(argv), std::move(env));
  if (c.pid() <= 0)
    return false;
  int status = 0;
  waitpid(c.pid(), &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tavlio
