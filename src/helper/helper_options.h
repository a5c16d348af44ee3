// tavlio-helper's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "helper/helper.h"

namespace tavlio {

struct HelperOptions {
  std::string socketPath = "/run/tavlio/helper.sock";  // used when systemd passes no socket
  std::string group = "tavlio";
  std::string client = "/usr/bin/tavlio";
  std::string wakeInterface;  // empty: the wired interface found at start
  Helper::Timing timing;
};

// The options, or none with `error` set (an unknown option, a missing or bad value).
std::optional<HelperOptions> parseHelperOptions(const std::vector<std::string>& args,
                                                std::string& error);
extern const char* const kHelperUsage;

}  // namespace tavlio
