// The helper's wire format, shared by tavlio-helper and its client: each message is a 4-byte
// big-endian length followed by that many bytes of one JSON object.
//   {"call":"setLidClosedMode","enabled":true}  ->  {"success":true}
//   {"call":"stillWanted"}                       ->  (no answer)
//   {"call":"version"}                           ->  {"version":1}
// Anything else, or a body over kMaxBody, ends the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavlio::helper_wire {

constexpr uint32_t kMaxBody = 4096;

struct Request {
  enum class Call { setLidClosedMode, stillWanted, version };
  Call call = Call::version;
  bool enabled = false;  // setLidClosedMode only
};

std::vector<uint8_t> frame(const std::string& body);
// The body length from the 4 header bytes, or none when it is over kMaxBody.
std::optional<uint32_t> bodyLength(const uint8_t header[4]);

std::string encodeRequest(const Request& r);
std::optional<Request> decodeRequest(const std::string& body);

std::string encodeSuccess(bool success);
std::string encodeVersion(int version);
std::optional<bool> decodeSuccess(const std::string& body);
std::optional<int> decodeVersion(const std::string& body);

// Blocking helpers on a connected socket: whole writes and reads, EINTR retried. A read gives
// none at end of stream, on a read error or timeout, or for an over-long length.
bool writeMessage(int fd, const std::string& body);
std::optional<std::string> readMessage(int fd);

}  // namespace tavlio::helper_wire
