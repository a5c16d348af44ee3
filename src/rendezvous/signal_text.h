// The JSON signals of the signalling sockets: {"type", "peer", "sdp", "candidate", "sdpMid",
// "sdpMLineIndex", "session"}, present fields only. The service rewrites every signal it
// forwards from these fields, so nothing else a client sends travels on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tavlio::rendezvous {

struct SignalText {
  std::string type;
  std::optional<std::string> peer;
  std::optional<std::string> sdp;
  std::optional<std::string> candidate;
  std::optional<std::string> sdpMid;
  std::optional<int32_t> sdpMLineIndex;
  std::optional<std::string> session;

  // Nothing when the text is not a JSON object with a string "type" (other keys of the wrong
  // kind are taken as absent).
  static std::optional<SignalText> parse(const std::string& text);
  std::string encode() const;
};

}  // namespace tavlio::rendezvous
