// tavlio-rendezvous: the rendezvous service (rendezvous_options.cc has its --help).
#include <sys/stat.h>

#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/asio_queue.h"
#include "base/wall_clock.h"
#include "rendezvous/event_log.h"
#include "rendezvous/local_bus.h"
#include "rendezvous/redis_bus.h"
#include "rendezvous/rendezvous_options.h"
#include "rendezvous/rendezvous_service.h"
#include "rendezvous/web_server.h"

using namespace tavlio;
using namespace tavlio::rendezvous;

namespace {

// The secret file's first line; an error when it cannot be read or is empty.
Result<std::string> readSecret(const std::string& path, EventLog& log) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return unexpected("cannot read the TURN secret file " + path);
  // Tests the group and other permission bits: 0640 & 077 is 040, so it warns, while 0600 gives 0.
  // The file is used either way.
  if (st.st_mode & 077)
    log.event("warning",
              {{"message", "the TURN secret file may be read by other users"}, {"file", path}});
  std::ifstream in(path);
  std::string line;
  // An empty file fails here too; a first line that is blank gets the error below.
  if (!in || !std::getline(in, line))
    return unexpected("cannot read the TURN secret file " + path);
  // getline drops the newline but keeps the \r of a CRLF file, which would become part of the
  // secret.
  while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  if (line.empty())
    return unexpected("the TURN secret file " + path + " is empty");
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a connection the other end has closed then returns an error rather than ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  auto options = parseRendezvousOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::fprintf(stderr, "tavlio-rendezvous: %s\n", options.error().c_str());
    // Exit status 2 is for bad options, 1 for a failure while starting.
    return 2;
  }
  if (options->help) {
    std::fputs(rendezvousHelp().c_str(), stdout);
    return 0;
  }
  SystemWallClock clock;
  EventLog log(stderr, clock);
  // A reference into options->service, so the secret stored through it is in place when the
  // service is built from those settings.
  auto& ice = options->service.ice;
  // A named file wins over the environment, and one that fails ends the start instead of falling
  // back to the variable.
  if (!options->turnSecretFile.empty()) {
    auto secret = readSecret(options->turnSecretFile, log);
    if (!secret) {
      std::fprintf(stderr, "tavlio-rendezvous: %s\n", secret.error().c_str());
      return 1;
    }
    ice.turnSecret = *secret;
  } else if (const char* env = std::getenv("TAVLIO_TURN_SECRET"); env && *env) {
    ice.turnSecret = env;
  }
  // Without this check iceConfigBody would leave the TURN servers out with no error.
  if (!ice.turn.empty() && ice.turnSecret.empty()) {
    std::fputs(
        "tavlio-rendezvous: --turn needs the shared secret: --turn-secret-file FILE or "
        "TAVLIO_TURN_SECRET\n",
        stderr);
    return 2;
  }

  AsioQueue queue("rendezvous", /*ownThread=*/false);
  std::unique_ptr<Bus> bus;
  if (options->redisHost.empty())
    bus = std::make_unique<LocalBus>(queue, options->storeCapacity);
  else
    bus = std::make_unique<RedisBus>(queue, log, options->redisHost, options->redisPort);
  RendezvousService service(queue, clock, *bus, log, options->service);
  AddressGate gate(options->gate);
  auto server = WebServer::start(queue, service, gate, log, options->web);
  if (!server) {
    std::fprintf(stderr, "tavlio-rendezvous: %s\n", server.error().c_str());
    return 1;
  }
  log.event("listening", {{"address", options->web.address},
                          {"port", (*server)->port()},
                          {"tls", (*server)->tls()},
                          {"instance", options->service.instance},
                          {"bus", options->redisHost.empty() ? "local" : "redis"},
                          {"turn", !ice.turn.empty()}});

  boost::asio::signal_set signals(queue.ioContext(), SIGINT, SIGTERM);
  // The handler captures locals by reference; they are still alive when it runs because main stays
  // in queue.run(). ec is set when the wait is cancelled.
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec)
      return;
    log.event("stopping");
    (*server)->stop();
    queue.ioContext().stop();
  });
  queue.run();
  return 0;
}
