/*
 * Turns the argument list into a RendezvousOptions or the first error met. A table maps each
 * option that takes a value to a setter, which checks the text through number() or hostPort()
 * where needed and writes straight into the result being built. The loop finds the key and its
 * value, calls the setter and stops at the first failure. Checks and conversions that need the
 * whole command line come after the loop. Options not given keep the defaults of the structs.
 */
#include "rendezvous/rendezvous_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <map>

namespace tavlio::rendezvous {
namespace {

// Reads the whole text as one number, so "20x" fails because parsing stops before the end. The
// bounds themselves are allowed.
Result<double> number(const std::string& option, const std::string& text, double min, double max) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars also accepts "inf" and "nan"; isfinite turns them away, which matters because a nan
  // would pass both range comparisons below.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
    return unexpected(option + " needs a number, not \"" + text + "\"");
  if (v < min || v > max)
    return unexpected(option + " must be between " + std::to_string(int64_t(min)) + " and " +
                      std::to_string(int64_t(max)));
  return v;
}

// "HOST:PORT", "[V6]:PORT".
Result<std::pair<std::string, uint16_t>> hostPort(const std::string& option,
                                                  const std::string& text,
                                                  bool portZeroAllowed) {
  // The last colon separates the port, so "[::1]:8443" splits into "[::1]" and "8443", and the
  // brackets come off below to leave "::1".
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0)
    return unexpected(option + " needs HOST:PORT, not \"" + text + "\"");
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  auto port = number(option, text.substr(colon + 1), portZeroAllowed ? 0 : 1, 65535);
  // number() allows fractions, so 80.5 passes the range and is refused here. An empty port has
  // already failed in number().
  if (!port || *port != std::floor(*port))
    return unexpected(option + " needs a port from " + (portZeroAllowed ? "0" : "1") +
                      " to 65535 in \"" + text + "\"");
  return std::make_pair(host, uint16_t(*port));
}

}  // namespace

// The text is fixed: its defaults are not taken from the structs, so a new option or a changed
// default has to be written here too.
std::string rendezvousHelp() {
  return R"(tavlio-rendezvous: the rendezvous service through which a paired phone reaches a Tavlio
host from anywhere. The host keeps a signed signalling socket open in its room; a phone the host
has published as paired asks there for a peer-to-peer link or a relay session; the service passes
signals on, hands out ICE servers (TURN credentials made from a shared secret) and relays.
See docs/rendezvous.md for the endpoints and what each side signs.

Usage: tavlio-rendezvous [OPTIONS]

Listening:
  --listen HOST:PORT       where to listen (default 127.0.0.1:8443; port 0: a free one, named in
                           the "listening" log line)
  --cert FILE --key FILE   serve TLS with this certificate chain and private key (PEM); without
                           them the service speaks plain HTTP, for a TLS proxy in front of it
  --trusted-proxy ADDRESS  requests from this address name their client in X-Forwarded-For
                           (the rate limit and the log use that address)

Several instances:
  --redis HOST:PORT        share rooms, relay sessions and replay checks with the other
                           instances through this Redis server; without it the instance
                           works alone with no other service
  --instance NAME          this instance's name in the log and health answer

ICE:
  --stun URL               a STUN server for the ICE configuration (repeatable)
  --turn URL               a TURN server (repeatable); needs the shared secret
  --turn-secret-file FILE  the secret shared with the TURN server (its static-auth-secret);
                           also read from TAVLIO_TURN_SECRET when no file is given
  --turn-ttl SECONDS       how long a TURN credential is good (default 3600)

Limits:
  --max-connections N      open connections in all (default 4096)
  --max-per-address N      open connections from one address (default 64)
  --requests-per-second N  requests from one address, sustained (default 20; bursts of 3x)
  --max-rooms N            host sockets on this instance (default 10000)
  --phones-per-room N      phone sockets of one room on this instance (default 8)
  --relays-per-room N      relay sessions of one room on this instance (default 4)
  --header-timeout S       seconds for a TLS handshake and the request headers (default 10)
  --idle-timeout S         seconds a WebSocket may stay silent (default 60; pinged at half)
  --pairing-timeout S      seconds a relay side waits for the other (default 30)

  -h, --help               this text

The log goes to standard error, one JSON object per line ("event" and its fields); it never
holds a signature, a secret, a credential or relayed data. GET /healthz answers the instance's
state. Exit status: 0 after SIGINT or SIGTERM, 1 when it cannot start, 2 for a bad command line.
)";
}

Result<RendezvousOptions> parseRendezvousOptions(const std::vector<std::string>& args) {
  RendezvousOptions o;
  using Setter = std::function<Result<void>(const std::string&)>;
  // The setters keep a reference to their field inside o, so the table may be used only while o
  // lives. A fraction is cut off on the way to size_t: 2.7 is stored as 2.
  auto count = [](size_t& field, const char* name, double min, double max) -> Setter {
    return [&field, name, min, max](const std::string& v) -> Result<void> {
      auto n = number(name, v, min, max);
      if (!n)
        return unexpected(n.error());
      field = size_t(*n);
      return {};
    };
  };
  auto real = [](double& field, const char* name, double min, double max) -> Setter {
    return [&field, name, min, max](const std::string& v) -> Result<void> {
      auto n = number(name, v, min, max);
      if (!n)
        return unexpected(n.error());
      field = *n;
      return {};
    };
  };
  // Takes any text, an empty one included: "--cert=" stores an empty name, which the check at the
  // end counts as no certificate.
  auto text = [](std::string& field) -> Setter {
    return [&field](const std::string& v) -> Result<void> {
      field = v;
      return {};
    };
  };
  ServiceLimits& limits = o.service.limits;
  IceSettings& ice = o.service.ice;
  // The setter made by real() writes a double while the ttl is kept as an integer, so the value
  // goes through this local and is copied back after the loop.
  double turnTtl = double(ice.turnTtl);
  std::map<std::string, Setter> withValue = {
      {"--listen",
       [&](const std::string& v) -> Result<void> {
         auto hp = hostPort("--listen", v, true);
         if (!hp)
           return unexpected(hp.error());
         o.web.address = hp->first;
         o.web.port = hp->second;
         return {};
       }},
      {"--cert", text(o.web.certificateFile)},
      {"--key", text(o.web.keyFile)},
      {"--trusted-proxy", text(o.web.trustedProxy)},
      {"--redis",
       [&](const std::string& v) -> Result<void> {
         auto hp = hostPort("--redis", v, false);
         if (!hp)
           return unexpected(hp.error());
         o.redisHost = hp->first;
         o.redisPort = hp->second;
         return {};
       }},
      {"--instance", text(o.service.instance)},
      {"--stun",
       [&](const std::string& v) -> Result<void> {
         // rfind with position 0 only tests the start of the text. Each accepted URL is appended,
         // so repeated options add up, whereas a repeated single-valued option keeps its last
         // value.
         if (v.rfind("stun:", 0) != 0 && v.rfind("stuns:", 0) != 0)
           return unexpected("--stun needs a stun: or stuns: URL, not \"" + v + "\"");
         ice.stun.push_back(v);
         return {};
       }},
      {"--turn",
       [&](const std::string& v) -> Result<void> {
         if (v.rfind("turn:", 0) != 0 && v.rfind("turns:", 0) != 0)
           return unexpected("--turn needs a turn: or turns: URL, not \"" + v + "\"");
         ice.turn.push_back(v);
         return {};
       }},
      {"--turn-secret-file", text(o.turnSecretFile)},
      {"--turn-ttl", real(turnTtl, "--turn-ttl", 60, 7 * 86400)},
      {"--max-connections", count(o.gate.connections, "--max-connections", 1, 1e6)},
      {"--max-per-address", count(o.gate.perAddress, "--max-per-address", 1, 1e6)},
      {"--requests-per-second",
       [&](const std::string& v) -> Result<void> {
         auto n = number("--requests-per-second", v, 0.1, 1e6);
         if (!n)
           return unexpected(n.error());
         o.gate.requestsPerSecond = *n;
         // Three seconds' worth of requests, but at least one: a rate of 20 gives a burst of 60,
         // while 0.1 would give 0.3 and is raised to 1.
         o.gate.requestBurst = std::max(1.0, 3 * *n);
         return {};
       }},
      {"--max-rooms", count(limits.rooms, "--max-rooms", 1, 1e7)},
      {"--phones-per-room", count(limits.phonesPerRoom, "--phones-per-room", 1, 1000)},
      {"--relays-per-room", count(limits.relaysPerRoom, "--relays-per-room", 1, 1000)},
      {"--header-timeout", real(o.web.headerSeconds, "--header-timeout", 0.1, 600)},
      {"--idle-timeout", real(o.web.idleSeconds, "--idle-timeout", 1, 3600)},
      {"--pairing-timeout", real(limits.relayPairingSeconds, "--pairing-timeout", 0.1, 600)},
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Parsing goes on after a help request, so a later bad option still makes the whole result an
    // error.
    if (a == "--help" || a == "-h") {
      o.help = true;
      continue;
    }
    std::string key = a, value;
    bool inlineValue = false;
    // Only the first equals sign splits, so a value may contain more of them: "--stun=stun:h?a=b"
    // gives the value "stun:h?a=b". A single-dash argument is not split.
    if (auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      key = a.substr(0, eq);
      value = a.substr(eq + 1);
      inlineValue = true;
    }
    auto it = withValue.find(key);
    if (it == withValue.end())
      return unexpected("unknown option " + key + " (see tavlio-rendezvous --help)");
    if (!inlineValue) {
      if (i + 1 >= args.size())
        return unexpected(key + " needs a value");
      // The next argument is taken as it stands, even when it begins with dashes, and i moves past
      // it so that it is not read as an option.
      value = args[++i];
    }
    if (auto set = it->second(value); !set)
      return unexpected(set.error());
  }
  ice.turnTtl = int64_t(turnTtl);
  // Looked at after the loop, so the two options may come in either order.
  if (o.web.certificateFile.empty() != o.web.keyFile.empty())
    return unexpected(std::string("--cert and --key go together"));
  return o;
}

}  // namespace tavlio::rendezvous
