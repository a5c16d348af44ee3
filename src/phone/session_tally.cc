/*
 * Folds the messages of a session into counters and records, then renders them as text. add()
 * counts the message type first and decodes the payload only for the types whose content is
 * reported; the newest streamInfo, audioFormat and macStatus replace the earlier one, while
 * notices pile up. A payload that fails to decode leaves the previous record standing. lines() and
 * format() only read this state, so they also work before anything has arrived, and add() may go
 * on afterwards.
 */
#include "phone/session_tally.h"

#include <algorithm>

#include <sstream>

#include "protocol/json_codec.h"

namespace tavlio {
namespace {

// The stream keeps up to six significant digits and no trailing zeros: 1280.0 gives "1280" where
// std::to_string would give "1280.000000".
std::string number(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// Texts from the host go on one output line each: control characters become spaces.
std::string oneLine(std::string text) {
  // The cast matters where char is signed: the bytes of a UTF-8 "é" (0xC3 0xA9) would be negative,
  // compare below 0x20 and turn into spaces.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      c = ' ';
  return text;
}

std::string optionalText(const std::optional<std::string>& v) {
  return v ? oneLine(*v) : "none";
}

const char* boolText(bool v) {
  return v ? "true" : "false";
}

}  // namespace

std::string macStatusText(const MacStatus& s) {
  return "battery " + (s.battery ? std::to_string(*s.battery) : std::string("none")) +
         ", onPower " + boolText(s.onPower) + ", lidClosed " + boolText(s.lidClosed) +
         ", lidMode " + boolText(s.lidMode) + ", tooWarm " + boolText(s.tooWarm) + ", sleepsAt " +
         std::to_string(s.sleepsAt) + ", warnsAt " + std::to_string(s.warnsAt) + ", wakeAddress " +
         optionalText(s.wakeAddress) + ", lanAddress " + optionalText(s.lanAddress);
}

std::string macAlertText(const MacAlert& alert) {
  // Only "password" gets its own wording; another kind is shown as the host sent it, on one line.
  std::string what = alert.kind == "password" ? "password prompt" : oneLine(alert.kind);
  return what + (alert.active ? " hidden from the phone" : " gone");
}

void SessionTally::add(MessageType type, const Bytes& payload) {
  // Counted before decoding, so the count covers broken payloads too. After three notices of which
  // one is unreadable, count() gives 3, while lines() prints "notices: 2" and "undecodable: 1".
  ++counts_[type];
  switch (type) {
    case MessageType::streamInfo:
      if (auto info = decodeRecord<StreamInfo>(payload))
        streamInfo_ = *info;
      else
        ++undecodable_;
      break;
    case MessageType::audioFormat:
      if (auto format = decodeRecord<AudioFormat>(payload))
        audioFormat_ = *format;
      else
        ++undecodable_;
      break;
    case MessageType::videoFrame:
      // The first payload byte marks a keyframe with 1. An empty frame has no such byte, so the
      // size is tested first; it still counts as a videoFrame.
      if (!payload.empty() && payload[0] == 1)
        ++keyframes_;
      break;
    case MessageType::audioChunk:
      // The total takes in each byte, but the loop below reads whole pairs and skips an odd last
      // byte. Its test is i + 1 < size() because size() - 1 would wrap around on an empty payload.
      audioBytes_ += payload.size();
      // Signed 16-bit little-endian samples: keep the loudest, so silence can be told apart.
      for (size_t i = 0; i + 1 < payload.size(); i += 2) {
        // The detour through int16_t restores the sign: bytes 0x00 0x80 make 0x8000, which becomes
        // -32768. Held as int, it can be negated to 32768, which int16_t could not represent.
        int sample = int16_t(uint16_t(payload[i]) | uint16_t(payload[i + 1]) << 8);
        audioPeak_ = std::max(audioPeak_, sample < 0 ? -sample : sample);
      }
      break;
    case MessageType::notice:
      if (auto notice = decodeRecord<Notice>(payload))
        notices_.push_back(*notice);
      else
        ++undecodable_;
      break;
    case MessageType::macStatus:
      if (auto status = decodeRecord<MacStatus>(payload))
        macStatus_ = *status;
      else
        ++undecodable_;
      break;
    default:
      break;
  }
}

size_t SessionTally::count(MessageType type) const {
  // Looks up without inserting: counts_[type] would not compile in a const method, and a zero
  // entry would show up under "other".
  auto it = counts_.find(type);
  return it == counts_.end() ? 0 : it->second;
}

std::vector<std::pair<std::string, std::string>> SessionTally::lines() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("authorized", authorized_ ? "true" : "false");
  if (authorized_) {
    out.emplace_back("resumed", authorized_->resumed ? "true" : "false");
    out.emplace_back("hostName", oneLine(authorized_->hostName));
    out.emplace_back("hostID", oneLine(authorized_->hostID));
    // Unlike the fields before it, this line is left out when the host gave no address.
    if (authorized_->tailnetAddress)
      out.emplace_back("tailnetAddress", oneLine(*authorized_->tailnetAddress));
  }
  if (streamInfo_) {
    const StreamInfo& s = *streamInfo_;
    out.emplace_back("streamInfo", std::to_string(s.pixelWidth) + "x" +
                                       std::to_string(s.pixelHeight) + " pixels, " +
                                       number(s.pointWidth) + "x" + number(s.pointHeight) +
                                       " points, " + std::to_string(s.framesPerSecond) +
                                       " fps, shaped " + (s.isShapedDisplay ? "true" : "false"));
  } else {
    out.emplace_back("streamInfo", "none");
  }
  out.emplace_back("videoFormat", std::to_string(count(MessageType::videoFormat)));
  out.emplace_back("videoFrame", std::to_string(count(MessageType::videoFrame)));
  out.emplace_back("keyframes", std::to_string(keyframes_));
  std::string audio = std::to_string(count(MessageType::audioFormat));
  // The count stands first even when no format could be decoded; with one it reads like "1 (48000
  // Hz, 2 channels)", taken from the last format decoded.
  if (audioFormat_)
    audio += " (" + number(audioFormat_->sampleRate) + " Hz, " +
             std::to_string(audioFormat_->channels) + " channels)";
  out.emplace_back("audioFormat", audio);
  out.emplace_back("audioChunks", std::to_string(count(MessageType::audioChunk)));
  out.emplace_back("audioChunkBytes", std::to_string(audioBytes_));
  out.emplace_back("audioPeak", std::to_string(audioPeak_));
  out.emplace_back("pong", std::to_string(count(MessageType::pong)));
  out.emplace_back("pointer", std::to_string(count(MessageType::pointer)));
  out.emplace_back("notices", std::to_string(notices_.size()));
  for (const Notice& n : notices_)
    out.emplace_back("notice", std::string(enumName(n.kind)) + ": " + oneLine(n.message));
  if (macStatus_)
    out.emplace_back("macStatus", macStatusText(*macStatus_));
  // The types that "other" leaves out because lines above report their counts. A type given its
  // own count line has to be added here as well, or it is reported twice. macStatus is not in the
  // list, so its count appears under "other" beside the macStatus line.
  static const MessageType kListed[] = {MessageType::streamInfo, MessageType::videoFormat,
                                        MessageType::videoFrame, MessageType::audioFormat,
                                        MessageType::audioChunk, MessageType::pong,
                                        MessageType::pointer,    MessageType::notice};
  std::string other;
  // counts_ is a map ordered by MessageType, so the entries come out in the same order whatever
  // order the messages arrived in.
  for (const auto& [type, n] : counts_) {
    bool listed = false;
    for (MessageType t : kListed)
      listed = listed || t == type;
    if (listed)
      continue;
    if (!other.empty())
      other += ", ";
    other += std::string(messageTypeName(type)) + "=" + std::to_string(n);
  }
  out.emplace_back("other", other.empty() ? "none" : other);
  // Printed only when something failed to decode, so a script must not expect the line.
  if (undecodable_)
    out.emplace_back("undecodable", std::to_string(undecodable_));
  if (!ending_.empty())
    out.emplace_back("ended", ending_);
  return out;
}

std::string SessionTally::format() const {
  std::string text;
  for (const auto& [key, value] : lines())
    text += key + ": " + value + "\n";
  return text;
}

}  // namespace tavlio
