/*
 * Turns the command line into HelperOptions, reading it as strict pairs of option and value.
 * Defaults come from the struct, a repeated option overwrites the earlier value, and the first bad
 * argument ends parsing with a message in error.
 */
#include "helper/helper_options.h"

#include <charconv>

namespace tavlio {

const char* const kHelperUsage =
    "usage: tavlio-helper [--socket PATH] [--group NAME] [--client PROGRAM]\n"
    "                     [--wake-interface NAME] [--watchdog-seconds S] [--watchdog-interval S]\n"
    "  Keeps this computer awake with its lid closed while tavlio asks it to. Listens on the\n"
    "  socket systemd passes, else on PATH (default /run/tavlio/helper.sock). Only members of\n"
    "  group NAME (default tavlio) running PROGRAM (default /usr/bin/tavlio) are answered.\n"
    "  Sleep comes back S seconds (default 180) after the last check-in, noticed by a watchdog\n"
    "  that looks every --watchdog-interval seconds (default 30).\n";

namespace {

std::optional<double> positiveSeconds(const std::string& s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be the number: for "30s" the parse stops at the s and the value is
  // refused. !(v > 0) also catches NaN, and the upper bound, one day, catches infinity.
  if (ec != std::errc() || end != s.data() + s.size() || !(v > 0) || v > 86400)
    return std::nullopt;
  return v;
}

}  // namespace

std::optional<HelperOptions> parseHelperOptions(const std::vector<std::string>& args,
                                                std::string& error) {
  HelperOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Checked before the name is, so a lone --foo at the end is reported as lacking a value, not
    // as unknown.
    if (i + 1 >= args.size()) {
      error = a.rfind("--", 0) == 0 ? a + " needs a value" : "unexpected argument " + a;
      return std::nullopt;
    }
    // Steps past the value whatever it looks like: in "--socket --group" the path becomes --group.
    const std::string& v = args[++i];
    if (a == "--socket") {
      o.socketPath = v;
    } else if (a == "--group") {
      o.group = v;
    } else if (a == "--client") {
      o.client = v;
    } else if (a == "--wake-interface") {
      o.wakeInterface = v;
    } else if (a == "--watchdog-seconds" || a == "--watchdog-interval") {
      std::optional<double> s = positiveSeconds(v);
      if (!s) {
        error = a + " needs a number of seconds above 0";
        return std::nullopt;
      }
      (a == "--watchdog-seconds" ? o.timing.checkInTimeout : o.timing.watchdogInterval) = *s;
    } else {
      error = "unknown option " + a;
      return std::nullopt;
    }
  }
  if (o.socketPath.empty() || o.group.empty() || o.client.empty()) {
    error = "--socket, --group and --client need a value that is not empty";
    return std::nullopt;
  }
  return o;
}

}  // namespace tavlio
