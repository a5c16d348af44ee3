// The command line of tavlio-rendezvous. Parsing is pure so that it can be tested; errors carry
// a message for the user (exit status 2). The TURN secret is read from a file or the
// environment, never taken on the command line (where every user of the machine could read it).
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "rendezvous/limits.h"
#include "rendezvous/service_context.h"
#include "rendezvous/web_server.h"

namespace tavlio::rendezvous {

struct RendezvousOptions {
  bool help = false;
  WebServerOptions web;
  GateLimits gate;
  ServiceConfig service;
  std::string turnSecretFile;
  std::string redisHost;  // empty: this instance alone
  uint16_t redisPort = 6379;
  size_t storeCapacity = 1 << 20;  // keys the instance keeps alone (replays, sessions, phones)
};

Result<RendezvousOptions> parseRendezvousOptions(const std::vector<std::string>& args);
std::string rendezvousHelp();

}  // namespace tavlio::rendezvous
