// The `tavlio` command line: the host (`--headless`, or no mode) or one control command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/control_protocol.h"
#include "base/result.h"

namespace tavlio {

struct Options {
  enum class Mode { host, help, control };
  Mode mode = Mode::host;
  bool headlessAsked = false;  // --headless given (otherwise the tray application, given a display)
  std::optional<uint16_t> port;
  std::optional<std::string> configDir;
  ControlRequest control;  // Mode::control
};

// Parses the arguments after the program name. Errors are one line for the user.
Result<Options> parseOptions(const std::vector<std::string>& args);
std::string usageText();

}  // namespace tavlio
