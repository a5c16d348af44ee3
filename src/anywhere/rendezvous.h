// What the host says to the rendezvous service: the room identifier, the signed query items,
// the endpoint URLs, the signalling record and the ICE configuration answer. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "platform/webrtc.h"
#include "protocol/secure_channel.h"

namespace tavlio {

using QueryItems = std::vector<std::pair<std::string, std::string>>;

// SHA-256("kestrow-room-v1" || public key) in lowercase hex (64 characters).
std::string roomIdentifier(ByteView publicKey);
// pk, ts, sig for `room` at `unixSeconds` (truncated to whole seconds). Signs
// "kestrow-mac:ROOM:TS"; pk and sig in URL-safe base64 without padding.
std::optional<QueryItems> signedQuery(const SigningKey& identity,
                                      const std::string& room,
                                      double unixSeconds);
// Percent-encodes a query component (unreserved characters stay as they are).
std::string queryEncode(std::string_view text);

// The base URL with `path` in place of its own path and `items` as the query; the scheme
// becomes "wss" when `webSocket` is set. nullopt when the base URL is not an absolute http(s)
// URL with a host.
std::optional<std::string> endpointUrl(std::string_view baseUrl,
                                       std::string_view path,
                                       const QueryItems& items,
                                       bool webSocket);
// A base URL containing "REPLACE_" names no service: reach from anywhere stays off.
bool isRendezvousConfigured(std::string_view baseUrl);

// The record carried as a text frame on the signalling socket.
struct Signal {
  std::string type;
  std::optional<std::string> peer;
  std::optional<std::string> sdp;
  std::optional<std::string> candidate;
  std::optional<std::string> sdpMid;
  std::optional<int32_t> sdpMLineIndex;
  std::optional<std::string> session;
  bool operator==(const Signal&) const = default;
};

// The present fields only, in declaration order.
std::string encodeSignal(const Signal& signal);
// nullopt unless a JSON object with a string `type`; other keys may be absent or null, a key of
// the wrong type makes the record undecodable.
std::optional<Signal> decodeSignal(std::string_view text);

// The remote candidate of a "candidate" signal: the line with or without "a=", the index 0 when
// absent, the mid taken from the index when absent.
IceCandidate candidateFromSignal(const std::string& line,
                                 std::optional<std::string> sdpMid,
                                 std::optional<int32_t> sdpMLineIndex);

// The ICE endpoint's JSON body: {"iceServers": [{"urls": "..." | ["...", ...], "username",
// "credential"}]}, each server's URLs without those of port 53. An error text when it does not
// decode.
Result<std::vector<IceServer>> decodeIceServers(std::string_view body);

}  // namespace tavlio
