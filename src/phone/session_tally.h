// SessionTally: what a session brought, counted per message type and printed as "key: value"
// lines that scripts can parse. Plain value; use from one thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "protocol/message_type.h"
#include "protocol/records.h"

namespace tavlio {

class SessionTally {
 public:
  void authorized(const Authorized& a) { authorized_ = a; }
  void add(MessageType type, const Bytes& payload);
  void setEnding(std::string how) { ending_ = std::move(how); }

  size_t count(MessageType type) const;
  size_t keyframes() const { return keyframes_; }
  size_t audioBytes() const { return audioBytes_; }
  // The largest sample magnitude received (0 to 32768): 0 means the sound was silent.
  int audioPeak() const { return audioPeak_; }
  const std::vector<Notice>& notices() const { return notices_; }
  const std::optional<StreamInfo>& streamInfo() const { return streamInfo_; }

  // In a fixed order: authorized, resumed, hostName, hostID, streamInfo, videoFormat,
  // videoFrame, keyframes, audioFormat, audioChunks, audioChunkBytes, pong, pointer,
  // notices, notice (one per text), other, ended.
  std::vector<std::pair<std::string, std::string>> lines() const;
  std::string format() const;

 private:
  std::optional<Authorized> authorized_;
  std::map<MessageType, size_t> counts_;
  size_t keyframes_ = 0;
  size_t audioBytes_ = 0;
  int audioPeak_ = 0;
  size_t undecodable_ = 0;
  std::optional<StreamInfo> streamInfo_;
  std::optional<AudioFormat> audioFormat_;
  std::vector<Notice> notices_;
  std::string ending_;
};

}  // namespace tavlio
