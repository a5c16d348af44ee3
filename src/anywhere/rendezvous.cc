/*
 * Builds and parses what the host exchanges with the rendezvous service: signed query items,
 * endpoint URLs, JSON signals and the ICE server list. The room derived from the public key is
 * covered by the signature that signedQuery() makes, and endpointUrl() escapes the resulting items
 * into the address. The functions keep no state, and the decoders report malformed input through
 * their return value instead of throwing.
 */
#include "anywhere/rendezvous.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/base64.h"

namespace tavlio {

// The room depends on the public key alone, so the same identity gets the same room on every run.
// The fixed prefix keeps this hash distinct from a plain hash of the key; changing it would move
// every host to another room.
std::string roomIdentifier(ByteView publicKey) {
  Bytes input = toBytes("kestrow-room-v1");
  append(input, publicKey);
  return hexString(sha256(input));
}

std::optional<QueryItems> signedQuery(const SigningKey& identity,
                                      const std::string& room,
                                      double unixSeconds) {
  // Converting NaN or infinity to an integer is undefined behaviour, so they are refused before
  // the cast.
  if (!std::isfinite(unixSeconds))
    return std::nullopt;
  // Whole seconds, with the fraction cut off: 1700000000.9 becomes "1700000000". The same string
  // is signed and sent, since the signature only matches that exact text.
  std::string ts = std::to_string(static_cast<int64_t>(std::trunc(unixSeconds)));
  Bytes signature = identity.sign(toBytes("kestrow-mac:" + room + ":" + ts));
  if (signature.size() != 64)
    return std::nullopt;
  return QueryItems{{"pk", base64UrlEncode(identity.publicKey())},
                    {"ts", ts},
                    {"sig", base64UrlEncode(signature)}};
}

// Percent-encodes every byte outside the unreserved set: a space becomes %20, a slash %2F, and
// UTF-8 text is escaped byte by byte. The loop variable is unsigned because a negative char would
// give a bad index into hex.
std::string queryEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Takes only the host and optional port from baseUrl; its own path, query and fragment are
// dropped. The given path is appended as it is, so it must start with a slash and be escaped
// already, while item names and values are escaped here.
std::optional<std::string> endpointUrl(std::string_view baseUrl,
                                       std::string_view path,
                                       const QueryItems& items,
                                       bool webSocket) {
  size_t sep = baseUrl.find("://");
  if (sep == std::string_view::npos)
    return std::nullopt;
  std::string scheme(baseUrl.substr(0, sep));
  for (char& c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "https" && scheme != "http" && scheme != "wss" && scheme != "ws")
    return std::nullopt;
  std::string_view rest = baseUrl.substr(sep + 3);
  // The authority ends at the first slash, question mark or hash, or at the end of the text when
  // there is none.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // No user information: it would only be sent in the clear to whoever serves the host part.
  if (authority.empty() || authority.find('@') != std::string_view::npos ||
      authority.find_first_of(" \t\r\n") != std::string_view::npos)
    return std::nullopt;
  // The host always speaks TLS to the service, whatever scheme the setting names.
  std::string url = std::string(webSocket ? "wss" : "https") + "://" + std::string(authority);
  url += path;
  for (size_t i = 0; i < items.size(); ++i) {
    url += i == 0 ? '?' : '&';
    url += queryEncode(items[i].first) + "=" + queryEncode(items[i].second);
  }
  return url;
}

// Looks only for the placeholder marker; the form of the URL is checked by endpointUrl().
bool isRendezvousConfigured(std::string_view baseUrl) {
  return baseUrl.find("REPLACE_") == std::string_view::npos;
}

std::string encodeSignal(const Signal& signal) {
  // The ordered variant writes keys in insertion order, so type comes first. Fields without a
  // value are left out rather than written as null.
  nlohmann::ordered_json j;
  j["type"] = signal.type;
  if (signal.peer)
    j["peer"] = *signal.peer;
  if (signal.sdp)
    j["sdp"] = *signal.sdp;
  if (signal.candidate)
    j["candidate"] = *signal.candidate;
  if (signal.sdpMid)
    j["sdpMid"] = *signal.sdpMid;
  if (signal.sdpMLineIndex)
    j["sdpMLineIndex"] = *signal.sdpMLineIndex;
  if (signal.session)
    j["session"] = *signal.session;
  // With the replace handler, invalid UTF-8 in a field becomes the replacement character; the
  // default handler would make dump() throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Absent or null: nullopt in `out`; a string: it; anything else: false.
bool optionalString(const nlohmann::json& j, const char* key, std::optional<std::string>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null())
    return true;
  if (!it->is_string())
    return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

std::optional<Signal> decodeSignal(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error gives a discarded value, which is not an object either, so
  // one check covers both cases.
  if (!j.is_object())
    return std::nullopt;
  auto type = j.find("type");
  if (type == j.end() || !type->is_string())
    return std::nullopt;
  Signal s;
  // Any string is accepted as the type, so the caller has to deal with unknown ones. A known field
  // of the wrong kind rejects the whole signal instead of passing as absent.
  s.type = type->get<std::string>();
  if (!optionalString(j, "peer", s.peer) || !optionalString(j, "sdp", s.sdp) ||
      !optionalString(j, "candidate", s.candidate) || !optionalString(j, "sdpMid", s.sdpMid) ||
      !optionalString(j, "session", s.session))
    return std::nullopt;
  auto index = j.find("sdpMLineIndex");
  if (index != j.end() && !index->is_null()) {
    if (!index->is_number_integer())
      return std::nullopt;
    int64_t v = index->get<int64_t>();
    // Checked before narrowing: 3000000000 is a valid JSON integer but exceeds the int32_t maximum
    // of 2147483647, so the signal is refused.
    if (v < INT32_MIN || v > INT32_MAX)
      return std::nullopt;
    s.sdpMLineIndex = static_cast<int32_t>(v);
  }
  return s;
}

IceCandidate candidateFromSignal(const std::string& line,
                                 std::optional<std::string> sdpMid,
                                 std::optional<int32_t> sdpMLineIndex) {
  IceCandidate c;
  // Accepts a candidate copied as a full SDP line: a leading "a=" and trailing line ends are
  // removed.
  c.sdp = line.rfind("a=", 0) == 0 ? line.substr(2) : line;
  while (!c.sdp.empty() && (c.sdp.back() == '\r' || c.sdp.back() == '\n'))
    c.sdp.pop_back();
  c.sdpMLineIndex = sdpMLineIndex.value_or(0);
  // Without a mid, the index written as text stands in, so the index has to be set first. Index 1
  // alone gives mid "1"; with neither given, the result is index 0 and mid "0".
  c.sdpMid = sdpMid ? std::move(sdpMid) : std::optional<std::string>(std::to_string(c.sdpMLineIndex));
  return c;
}

namespace {

// Matches port 53 only where the port ends the URL or a query follows: ":53" and
// ":53?transport=udp" match, ":5349" does not.
bool dropsPort53(const std::string& url) {
  if (url.find(":53?") != std::string::npos)
    return true;
  return url.size() >= 3 && url.compare(url.size() - 3, 3, ":53") == 0;
}

}  // namespace

// One malformed entry fails the whole list, so a caller never gets a partial one.
Result<std::vector<IceServer>> decodeIceServers(std::string_view body) {
  auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object())
    return unexpected(std::string("the ICE configuration is not a JSON object"));
  auto list = j.find("iceServers");
  if (list == j.end() || !list->is_array())
    return unexpected(std::string("the ICE configuration has no iceServers list"));
  std::vector<IceServer> servers;
  for (const auto& entry : *list) {
    if (!entry.is_object())
      return unexpected(std::string("an ICE server is not an object"));
    auto urls = entry.find("urls");
    if (urls == entry.end())
      return unexpected(std::string("an ICE server has no urls"));
    std::vector<std::string> all;
    // WebRTC allows urls to be one string or a list; both are gathered into one vector so that the
    // port filter below treats them alike.
    if (urls->is_string()) {
      all.push_back(urls->get<std::string>());
    } else if (urls->is_array()) {
      for (const auto& u : *urls) {
        if (!u.is_string())
          return unexpected(std::string("an ICE server URL is not a string"));
        all.push_back(u.get<std::string>());
      }
    } else {
      return unexpected(std::string("an ICE server's urls are neither a string nor a list"));
    }
    IceServer server;
    for (auto& u : all)
      if (!dropsPort53(u))
        server.urls.push_back(std::move(u));
    // A missing or null username or credential stays unset, which is normal for STUN servers.
    if (!optionalString(entry, "username", server.username) ||
        !optionalString(entry, "credential", server.credential))
      return unexpected(std::string("an ICE server's username or credential is not a string"));
    servers.push_back(std::move(server));
  }
  return servers;
}

}  // namespace tavlio
