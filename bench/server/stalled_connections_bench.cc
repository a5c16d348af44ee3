// Memory a real host holds for connections that never finish their handshake. Each trial starts
// a fresh `tavlio --headless --port 0` child in a private environment, lets it settle, opens N
// loopback connections that stall (silent, or part of a 64 KiB clientHello frame), waits until
// the host has accepted them and read everything they sent, and reads the growth of its VmRSS.
// Prints bytes per stalled connection, the median over the trials. Never fails a build: every
// problem is reported and the row is marked not measured.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"

namespace tavlio::bench {
using test_support::HostOptions;
using test_support::HostProcess;
using test_support::MemoryUse;

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint8_t kClientHelloType = 1;
constexpr uint32_t kPreKeyFrame = 65536;  // the largest frame the host takes before keys

struct Row {
  const char* name;
  size_t payloadBytes;  // of the announced 64 KiB; SIZE_MAX: send nothing, not even a header
};

struct Settings {
  std::string hostPath;
  int trials = 3;
  int connections = 16;
};

void sleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Samples until three readings in a row agree (or the limit passes); the last reading.
std::optional<MemoryUse> settledMemory(const HostProcess& host, double limitSeconds) {
  auto deadline = Clock::now() + std::chrono::duration<double>(limitSeconds);
  std::optional<MemoryUse> last;
  int same = 0;
  while (Clock::now() < deadline) {
    auto now = host.memory();
    if (!now)
      return std::nullopt;
    same = (last && last->rssBytes == now->rssBytes) ? same + 1 : 0;
    last = now;
    if (same >= 2)
      break;
    sleepMs(100);
  }
  return last;
}

int connectLoopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// A clientHello frame header announcing 64 KiB, then the first `payloadBytes` of its payload.
std::vector<uint8_t> partialFrame(size_t payloadBytes) {
  std::vector<uint8_t> bytes = {kClientHelloType, uint8_t(kPreKeyFrame >> 24),
                                uint8_t(kPreKeyFrame >> 16), uint8_t(kPreKeyFrame >> 8),
                                uint8_t(kPreKeyFrame)};
  bytes.push_back('{');
  bytes.resize(5 + payloadBytes, ' ');
  return bytes;
}

// One trial: bytes of VmRSS per stalled connection, or why it was not measured.
struct Trial {
  std::optional<double> perConnection;
  double anonPerConnection = 0;
  double idleRss = 0;  // the settled host before any connection
  std::string problem;
};

Trial runTrial(const Settings& settings, const Row& row) {
  Trial trial;
  std::string error;
  HostOptions options;
  options.binary = settings.hostPath;
  options.bareEnvironment = true;  // nothing of the desktop this runs on
  options.startSeconds = 20;
  auto host = HostProcess::start(options, &error);
  if (!host) {
    trial.problem = error;
    return trial;
  }
  sleepMs(500);
  auto before = settledMemory(*host, 5);
  int socketsBefore = host->socketCount();
  if (!before || socketsBefore < 0) {
    trial.problem = "cannot read the host's /proc entries";
    return trial;
  }

  std::vector<int> fds;
  bool ok = true;
  for (int i = 0; i < settings.connections && ok; ++i) {
    int fd = connectLoopback(host->port());
    if (fd < 0) {
      trial.problem = std::string("connect: ") + std::strerror(errno);
      ok = false;
      break;
    }
    fds.push_back(fd);
    if (row.payloadBytes != SIZE_MAX && !sendAll(fd, partialFrame(row.payloadBytes))) {
      trial.problem = std::string("send: ") + std::strerror(errno);
      ok = false;
    }
  }

  // Accepted (the host holds a socket for each) and drained (it read all they sent).
  auto deadline = Clock::now() + std::chrono::seconds(10);
  bool settled = false;
  while (ok && Clock::now() < deadline) {
    int connections = 0;
    auto unread = host->unreadBytes(&connections);
    if (host->socketCount() >= socketsBefore + settings.connections &&
        connections >= settings.connections && unread && *unread == 0) {
      settled = true;
      break;
    }
    sleepMs(20);
  }
  if (ok && !settled)
    trial.problem = "the host did not accept and read all the connections within 10 s";

  if (ok && settled) {
    sleepMs(300);
    auto after = settledMemory(*host, 5);
    int connections = 0;
    host->unreadBytes(&connections);
    if (!after || !host->running()) {
      trial.problem = "the host ended during the measurement; its log:\n" + host->log();
    } else if (connections < settings.connections) {
      trial.problem = "the host dropped " + std::to_string(settings.connections - connections) +
                      " of the stalled connections before the measurement";
    } else {
      trial.idleRss = double(before->rssBytes);
      trial.perConnection = double(after->rssBytes - before->rssBytes) / settings.connections;
      trial.anonPerConnection = double(after->anonBytes - before->anonBytes) / settings.connections;
    }
  }
  for (int fd : fds)
    close(fd);
  return trial;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void runRow(const Settings& settings, const Row& row) {
  std::vector<double> perConnection, anon, idle;
  std::string problem;
  for (int t = 0; t < settings.trials; ++t) {
    Trial trial = runTrial(settings, row);
    if (!trial.perConnection) {
      problem = trial.problem;
      continue;
    }
    perConnection.push_back(*trial.perConnection);
    anon.push_back(trial.anonPerConnection);
    idle.push_back(trial.idleRss);
  }
  if (perConnection.empty()) {
    std::printf("%-44s not measured: %s\n", row.name, problem.c_str());
    return;
  }
  std::string each;
  for (double v : perConnection)
    each += (each.empty() ? "" : ", ") + std::to_string(long(v));
  std::printf(
      "%-44s %9.0f bytes VmRSS per connection (RssAnon %.0f; idle host %.1f MiB)  trials: %s\n",
      row.name, median(perConnection), median(anon), median(idle) / 1048576, each.c_str());
  if (!problem.empty())
    std::printf("%-44s (a trial was not measured: %s)\n", "", problem.c_str());
}

std::string defaultHostPath() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return "tavlio";
  return (self.parent_path() / "tavlio").string();
}

const char kUsage[] =
    "usage: bench_stalled_connections [--host PATH] [--trials N] [--connections N]\n"
    "Starts `PATH --headless --port 0` (default: the tavlio next to this program) once per\n"
    "trial in a temporary HOME, opens N stalled loopback connections (default 16) and prints\n"
    "the host's VmRSS growth per connection, the median over the trials (default 3).\n";

std::optional<Settings> parse(int argc, char** argv) {
  Settings settings;
  settings.hostPath = defaultHostPath();
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](int* out) {
      if (i + 1 >= argc)
        return false;
      *out = std::atoi(argv[++i]);
      return *out > 0;
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--host" && i + 1 < argc) {
      settings.hostPath = argv[++i];
    } else if (arg == "--trials" && value(&settings.trials)) {
    } else if (arg == "--connections" && value(&settings.connections)) {
    } else {
      std::fprintf(stderr, "bench_stalled_connections: unexpected \"%s\"\n%s", arg.c_str(), kUsage);
      return std::nullopt;
    }
  }
  return settings;
}

}  // namespace
}  // namespace tavlio::bench

int main(int argc, char** argv) {
  using namespace tavlio::bench;
  auto settings = parse(argc, argv);
  if (!settings)
    return 2;
  if (access(settings->hostPath.c_str(), X_OK) != 0) {
    std::printf("stalled connections: not measured: no host program at %s (--host PATH)\n",
                settings->hostPath.c_str());
    return 0;
  }
  std::printf("host %s, %d stalled connections, %d trials each\n", settings->hostPath.c_str(),
              settings->connections, settings->trials);
  const Row rows[] = {
      {"silent (connected, nothing sent)", SIZE_MAX},
      {"64 KiB clientHello frame, 32 KiB sent", 32 * 1024},
      {"64 KiB clientHello frame, all but 1 B sent", kPreKeyFrame - 1},
  };
  for (const Row& row : rows)
    runRow(*settings, row);
  return 0;
}
