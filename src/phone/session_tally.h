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

// "battery 42, onPower false, lidClosed false, lidMode false, tooWarm false, sleepsAt 5,
// warnsAt 10, wakeAddress 3c:22:fb:0a:1b:2c, lanAddress 192.168.1.20" ("none" for an absent
// field); texts from the host made safe for one line.
std::string macStatusText(const MacStatus& status);
// "password prompt hidden from the phone" / "password prompt gone" ("kind" when not password).
std::string macAlertText(const MacAlert& alert);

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
  const std::optional<MacStatus>& macStatus() const { return macStatus_; }

  // In a fixed order: authorized, resumed, hostName, hostID, streamInfo, videoFormat,
  // videoFrame, keyframes, audioFormat, audioChunks, audioChunkBytes, pong, pointer,
  // notices, notice (one per text), macStatus (the last one, when any came), other, ended.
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
  std::optional<MacStatus> macStatus_;
  std::string ending_;
};

}  // namespace tavlio
