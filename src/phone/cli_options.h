// The command line of tavlio-phone: one command, HOST and PORT, then options. Parsing is pure so
// that it can be tested; errors carry a message for the user (exit status 2).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "protocol/records.h"

namespace tavlio {

struct CliOptions {
  std::string command;
  std::string host;  // with --via: the host's ID or name as pinned
  uint16_t port = 0;  // 0 with --via
  // --via URL: reach the host through the rendezvous service at URL (https://...), over the
  // transport --transport names; --ca FILE trusts that CA besides the system's.
  std::string via;
  std::string transport = "relay";
  std::string caFile;
  bool help = false;
  std::string identityPath;  // empty: the default path
  std::string name;          // name for a new identity
  double handshakeTimeout = 80;
  // session and send-input
  double seconds = 5;
  std::string recordPath;
  std::optional<double> dropAfter;
  double interval = 0;  // send-input: seconds between events
  SessionConfig config{1280, 800, 1, 30, PictureQuality::automatic, false, ScreenMode::mirror};
  std::vector<std::string> arguments;  // what follows HOST PORT (send-input: the events)
  // files and clipboard commands
  std::string outDir;                  // --out: where received files go (empty: the current folder)
  bool json = false;                   // --json: machine-readable output
  std::optional<std::string> setText;  // --set TEXT
  bool paste = false;                  // --paste
  std::optional<double> watchSeconds;  // --watch S
  // camera
  std::string photoPath;  // --photo FILE.jpg: take a photo once frames arrive
};

// argv without the program name.
Result<CliOptions> parseCommandLine(const std::vector<std::string>& args);

}  // namespace tavlio
