// relaunch_probe DIR EXTRA...: the first run listens on a TCP port of 127.0.0.1 and relaunches
// itself as after a hang; the second run records whether that port is free again. Every run
// appends "pid arguments" to DIR/runs.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/linux/process/exe_relauncher.h"

namespace {

int listenOn(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  const std::string dir = argv[1];
  int runs = 0;
  {
    std::ifstream in(dir + "/runs");
    for (std::string line; std::getline(in, line);)
      ++runs;
  }
  {
    std::ofstream out(dir + "/runs", std::ios::app);
    out << getpid();
    for (int i = 1; i < argc; ++i)
      out << " " << argv[i];
    out << "\n";
  }
  if (runs == 0) {
    // Descriptors of all kinds before the socket, so it is not the first one after 0-2.
    for (int i = 0; i < 3; ++i)
      dup(2);
    int fd = listenOn(0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::ofstream(dir + "/port") << ntohs(a.sin_port) << "\n";
    tavlio::ExeRelauncher::forThisProcess(0.2).relaunchAfterHang();
    return 0;  // not reached
  }
  uint16_t port = 0;
  std::ifstream(dir + "/port") >> port;
  const int fd = listenOn(port);
  std::ofstream(dir + "/second.tmp") << (fd >= 0 ? "free" : "busy") << "\n";
  rename((dir + "/second.tmp").c_str(), (dir + "/second").c_str());
  return 0;
}
