/*
 * Turns the argument list into a CliOptions, or into an error with a message for the user. One
 * pass over the arguments sets the plain flags directly, sends each option with a value to its
 * setter in a table, and collects the rest as positionals. After the pass the positionals are read
 * as command, host, port and further arguments, so options may stand before, between or after
 * them. The first error ends the parse.
 */
#include "phone/cli_options.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>

#include "protocol/json_codec.h"

namespace tavlio {
namespace {

// The whole text must be a number: "5s" fails because parsing stops at the "s", and from_chars
// accepts no leading space or plus sign. It does accept "inf" and "nan", hence the isfinite test;
// NaN would also pass the range test below, as its comparisons are false. Both bounds are allowed
// values.
Result<double> number(const std::string& option, const std::string& text, double min, double max) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
    return unexpected(option + " needs a number, not \"" + text + "\"");
  if (v < min || v > max)
    return unexpected(option + " must be between " + std::to_string(int64_t(min)) + " and " +
                      std::to_string(int64_t(max)));
  return v;
}

// Parsing into a wider type lets 65536 be seen and refused, where a cast to 16 bits would turn it
// into 0. A minus sign does not parse for an unsigned type.
Result<uint16_t> portNumber(const std::string& text) {
  unsigned v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v == 0 || v > 65535)
    return unexpected("PORT must be a number from 1 to 65535, not \"" + text + "\"");
  return uint16_t(v);
}

}  // namespace

Result<CliOptions> parseCommandLine(const std::vector<std::string>& args) {
  CliOptions o;
  std::vector<std::string> positional;
  using Setter = std::function<Result<void>(const std::string&)>;
  // Makes a setter that checks the range and then stores into `field`. The reference is kept in
  // the setter, so the field must outlive the table; here it is a member of `o` or a local
  // declared before it.
  auto numberInto = [](double& field, const char* name, double min, double max) -> Setter {
    return [&field, name, min, max](const std::string& v) -> Result<void> {
      auto n = number(name, v, min, max);
      if (!n)
        return unexpected(n.error());
      field = *n;
      return {};
    };
  };
  // The option is parsed as a double but the config holds an integer, so it goes through this
  // local. It starts at the config's default, which therefore survives when --fps is absent.
  double fps = double(o.config.maxFramesPerSecond);
  double dropAfter = 0;
  bool haveDropAfter = false;
  std::map<std::string, Setter> withValue = {
      {"--via",
       [&](const std::string& v) -> Result<void> {
         // rfind with position 0 can match only at the start, which makes this a prefix test.
         if (v.rfind("https://", 0) != 0 && v.rfind("http://", 0) != 0)
           return unexpected("--via needs the service's https:// URL, not \"" + v + "\"");
         o.via = v;
         return {};
       }},
      {"--transport",
       [&](const std::string& v) -> Result<void> {
         if (v != "relay")
           return unexpected("--transport must be relay, not \"" + v + "\"");
         o.transport = v;
         return {};
       }},
      {"--ca",
       [&](const std::string& v) -> Result<void> {
         if (v.empty())
           return unexpected(std::string("--ca needs a file"));
         o.caFile = v;
         return {};
       }},
      {"--identity",
       [&](const std::string& v) -> Result<void> {
         o.identityPath = v;
         return {};
       }},
      {"--name",
       [&](const std::string& v) -> Result<void> {
         if (v.empty())
           return unexpected(std::string("--name needs a non-empty name"));
         o.name = v;
         return {};
       }},
      {"--timeout", numberInto(o.handshakeTimeout, "--timeout", 1, 3600)},
      {"--seconds", numberInto(o.seconds, "--seconds", 0, 86400)},
      {"--record",
       [&](const std::string& v) -> Result<void> {
         o.recordPath = v;
         return {};
       }},
      {"--width", numberInto(o.config.widthPoints, "--width", 16, 16384)},
      {"--height", numberInto(o.config.heightPoints, "--height", 16, 16384)},
      {"--density", numberInto(o.config.density, "--density", 1, 4)},
      {"--fps", numberInto(fps, "--fps", 1, 240)},
      {"--interval", numberInto(o.interval, "--interval", 0, 60)},
      {"--out",
       [&](const std::string& v) -> Result<void> {
         if (v.empty())
           return unexpected(std::string("--out needs a folder"));
         o.outDir = v;
         return {};
       }},
      {"--photo",
       [&](const std::string& v) -> Result<void> {
         if (v.empty())
           return unexpected(std::string("--photo needs a file name"));
         o.photoPath = v;
         return {};
       }},
      {"--set",
       [&](const std::string& v) -> Result<void> {
         o.setText = v;
         return {};
       }},
      {"--watch",
       [&](const std::string& v) -> Result<void> {
         // The field is optional, so numberInto does not fit. A given 0 stays distinct from an
         // option that was not given.
         auto n = number("--watch", v, 0, 86400);
         if (!n)
           return unexpected(n.error());
         o.watchSeconds = *n;
         return {};
       }},
      {"--drop-after",
       [&](const std::string& v) -> Result<void> {
         auto n = number("--drop-after", v, 0, 86400);
         if (!n)
           return unexpected(n.error());
         dropAfter = *n;
         haveDropAfter = true;
         return {};
       }},
      {"--quality",
       [&](const std::string& v) -> Result<void> {
         auto q = enumFromName<PictureQuality>(v);
         if (!q)
           return unexpected("--quality must be automatic, sharper or dataSaver, not \"" + v +
                             "\"");
         o.config.quality = *q;
         return {};
       }},
      {"--mode",
       [&](const std::string& v) -> Result<void> {
         auto m = enumFromName<ScreenMode>(v);
         if (!m)
           return unexpected("--mode must be beside, onlyThisScreen or mirror, not \"" + v + "\"");
         o.config.screenMode = *m;
         return {};
       }},
  };
  bool onlyPositional = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The length test comes first, so that an empty argument or a lone "-" is never indexed past
    // its end. A single dash does not make an option, except in -h: "-5" is a positional, "--fps"
    // is not.
    if (onlyPositional || a.size() < 2 || a[0] != '-' || (a[1] != '-' && a != "-h")) {
      positional.push_back(a);
      continue;
    }
    // Everything after the first "--" is positional, so an argument that itself begins with two
    // dashes can be passed on.
    if (a == "--") {
      onlyPositional = true;
      continue;
    }
    // The flags are compared whole, before any "=" is split off. "--json=1" therefore matches none
    // of them, and the table lookup refuses "--json" as unknown.
    if (a == "--help" || a == "-h") {
      o.help = true;
      continue;
    }
    if (a == "--sound") {
      o.config.soundOnPhone = true;
      continue;
    }
    if (a == "--json" || a == "--paste") {
      (a == "--json" ? o.json : o.paste) = true;
      continue;
    }
    std::string key = a, value;
    bool inlineValue = false;
    // Only the first "=" splits: "--set=a=b" gives the key "--set" and the value "a=b".
    // inlineValue is needed because "--set=" has a value that is empty, which is not the same as a
    // missing one.
    if (auto eq = a.find('='); eq != std::string::npos) {
      key = a.substr(0, eq);
      value = a.substr(eq + 1);
      inlineValue = true;
    }
    auto it = withValue.find(key);
    if (it == withValue.end())
      return unexpected("unknown option " + key + " (see tavlio-phone --help)");
    if (!inlineValue) {
      if (i + 1 >= args.size())
        return unexpected(key + " needs a value");
      // The next argument is taken whatever it looks like, so "--set --paste" sets the text
      // "--paste". Advancing i keeps it from being read again as an argument.
      value = args[++i];
    }
    // A repeated option runs its setter again, so the last value wins.
    if (auto set = it->second(value); !set)
      return unexpected(set.error());
  }
  // The cast cuts off the fraction: 29.97 becomes 29. The lower bound of 1 keeps the result from
  // being 0.
  o.config.maxFramesPerSecond = int64_t(fps);
  if (haveDropAfter)
    o.dropAfter = dropAfter;
  if (o.help && positional.empty())
    return o;
  if (positional.empty())
    return unexpected(std::string("no command given (see tavlio-phone --help)"));
  o.command = positional[0];
  // Help for a command is granted before the host and port are looked at, so "camera --help" is
  // enough.
  if (o.help)
    return o;
  if (!o.via.empty()) {
    // Through the service the host is named by its ID (or name) as pinned; there is no port.
    if (positional.size() < 2)
      return unexpected(o.command + " --via URL needs HOST, the host's ID or name as paired (see "
                        "tavlio-phone --help)");
    o.host = positional[1];
    if (o.host.empty())
      return unexpected(std::string("HOST is empty"));
    o.arguments.assign(positional.begin() + 2, positional.end());
    return o;
  }
  // Three positionals are needed, which also keeps begin() + 3 below within the vector. "controls
  // box 7000 4" gives the host "box", the port 7000 and one argument, "4".
  if (positional.size() < 3)
    return unexpected(o.command + " needs HOST and PORT (see tavlio-phone " + o.command +
                      " --help)");
  o.host = positional[1];
  if (o.host.empty())
    return unexpected(std::string("HOST is empty"));
  auto port = portNumber(positional[2]);
  if (!port)
    return unexpected(port.error());
  o.port = *port;
  o.arguments.assign(positional.begin() + 3, positional.end());
  return o;
}

}  // namespace tavlio
