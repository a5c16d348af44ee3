/*
 * Starts an Xvfb child and learns its display number through a pipe, so no number has to be picked
 * beforehand. If the pipe, the spawn or the number fails, name_ becomes the shared $DISPLAY and
 * pid_ stays -1, which tells stop() that there is no child to end.
 */
#include "private_x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace tavlio {

PrivateXServer::PrivateXServer(int width, int height) {
  const char* shared = std::getenv("DISPLAY");
  if (!shared || !*shared)
    return;
  int fds[2];
  if (pipe(fds) != 0) {
    name_ = shared;
    return;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::string fd = std::to_string(fds[1]);
  std::vector<std::string> args = {"Xvfb", "-displayfd", fd,    "-screen", "0",
                                   screen, "-nolisten",  "tcp", "-noreset"};
  // argv points into the strings of args, so args must stay alive and unchanged until the spawn.
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, a child that dies early gives end of file instead of a
  // wait for the timeout.
  close(fds[1]);
  if (spawned != 0) {
    pid_ = -1;
    close(fds[0]);
    name_ = shared;
    return;
  }
  // Xvfb writes its display number once it accepts connections.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // The 20 s limit applies to each byte. "99" and a newline give the name ":99".
  while (poll(&p, 1, 20'000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n')
      break;
    number.push_back(c);
  }
  close(fds[0]);
  if (number.empty()) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    name_ = shared;
    return;
  }
  name_ = ":" + number;
}

PrivateXServer::~PrivateXServer() {
  stop();
}

void PrivateXServer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

}  // namespace tavlio
