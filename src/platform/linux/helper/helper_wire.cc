/*
 * Turns helper requests and replies into JSON bodies and moves them over a socket as
 * length-prefixed messages. A sender passes an encoded body to writeMessage, which frames it; a
 * receiver gets the body back from readMessage and hands it to the matching decode function.
 * Malformed input gives an empty optional, not an exception, so callers need only one failure
 * check per step.
 */
#include "platform/linux/helper/helper_wire.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace tavlio::helper_wire {

using nlohmann::json;

namespace {

std::optional<json> parseObject(const std::string& body) {
  // With exceptions off, a syntax error yields a discarded value, which is not an object, so the
  // one test below covers both cases.
  json j = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object())
    return std::nullopt;
  return j;
}

bool readAll(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR)
      continue;
    // Bytes read before a failure are gone, which leaves the stream in mid-message; the connection
    // cannot be used for another message.
    if (got <= 0)
      return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

// {"success":true} is 16 bytes, so its header is 00 00 00 10. The size is not checked against
// kMaxBody here; the limit is applied in bodyLength when reading.
std::vector<uint8_t> frame(const std::string& body) {
  const uint32_t n = static_cast<uint32_t>(body.size());
  std::vector<uint8_t> out(4 + body.size());
  out[0] = static_cast<uint8_t>(n >> 24);
  out[1] = static_cast<uint8_t>(n >> 16);
  out[2] = static_cast<uint8_t>(n >> 8);
  out[3] = static_cast<uint8_t>(n);
  std::copy(body.begin(), body.end(), out.begin() + 4);
  return out;
}

std::optional<uint32_t> bodyLength(const uint8_t h[4]) {
  // Each byte is widened before its shift, since a value of 128 or more shifted by 24 would
  // overflow a signed int.
  const uint32_t n = (uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | h[3];
  if (n > kMaxBody)
    return std::nullopt;
  return n;
}

std::string encodeRequest(const Request& r) {
  switch (r.call) {
    case Request::Call::setLidClosedMode:
      return json{{"call", "setLidClosedMode"}, {"enabled", r.enabled}}.dump();
    case Request::Call::stillWanted:
      return json{{"call", "stillWanted"}}.dump();
    case Request::Call::version:
      return json{{"call", "version"}}.dump();
  }
  return {};
}

std::optional<Request> decodeRequest(const std::string& body) {
  std::optional<json> j = parseObject(body);
  if (!j)
    return std::nullopt;
  auto call = j->find("call");
  if (call == j->end() || !call->is_string())
    return std::nullopt;
  const std::string& name = call->get_ref<const std::string&>();
  Request r;
  if (name == "setLidClosedMode") {
    auto enabled = j->find("enabled");
    // Only a JSON boolean will do: 1 or "true" refuses the whole request instead of being
    // converted.
    if (enabled == j->end() || !enabled->is_boolean())
      return std::nullopt;
    r.call = Request::Call::setLidClosedMode;
    r.enabled = enabled->get<bool>();
  } else if (name == "stillWanted") {
    r.call = Request::Call::stillWanted;
  } else if (name == "version") {
    r.call = Request::Call::version;
  } else {
    return std::nullopt;
  }
  return r;
}

std::string encodeSuccess(bool success) {
  return json{{"success", success}}.dump();
}

std::string encodeVersion(int version) {
  return json{{"version", version}}.dump();
}

std::optional<bool> decodeSuccess(const std::string& body) {
  std::optional<json> j = parseObject(body);
  if (!j)
    return std::nullopt;
  auto v = j->find("success");
  if (v == j->end() || !v->is_boolean())
    return std::nullopt;
  return v->get<bool>();
}

std::optional<int> decodeVersion(const std::string& body) {
  std::optional<json> j = parseObject(body);
  if (!j)
    return std::nullopt;
  auto v = j->find("version");
  // A value such as 1.0 is parsed as floating point and is refused.
  if (v == j->end() || !v->is_number_integer())
    return std::nullopt;
  return v->get<int>();
}

bool writeMessage(int fd, const std::string& body) {
  std::vector<uint8_t> bytes = frame(body);
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE, which ends the
    // process by default; this way it is an ordinary error.
    ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR)
      continue;
    if (put <= 0)
      return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

std::optional<std::string> readMessage(int fd) {
  uint8_t header[4];
  if (!readAll(fd, header, sizeof header))
    return std::nullopt;
  std::optional<uint32_t> n = bodyLength(header);
  if (!n)
    return std::nullopt;
  std::string body(*n, '\0');
  // The length has already been limited, so the header cannot cause a large allocation. A zero
  // length is a complete message with an empty body, which the decode functions refuse as invalid
  // JSON.
  if (*n > 0 && !readAll(fd, reinterpret_cast<uint8_t*>(body.data()), *n))
    return std::nullopt;
  return body;
}

}  // namespace tavlio::helper_wire
