/*
 * Converts signals between JSON text and a struct of known fields. Parsing copies just those
 * fields and encoding writes just those, so a round trip drops unknown keys.
 */
#include "rendezvous/signal_text.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace tavlio::rendezvous {
namespace {

std::optional<std::string> text(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<SignalText> SignalText::parse(const std::string& input) {
  // With exceptions off, bad JSON yields a discarded value, which is not an object and so is
  // refused by the same test as an array or a number.
  auto doc = nlohmann::json::parse(input, nullptr, false);
  if (!doc.is_object())
    return std::nullopt;
  auto type = text(doc, "type");
  if (!type)
    return std::nullopt;
  SignalText s;
  s.type = *type;
  s.peer = text(doc, "peer");
  s.sdp = text(doc, "sdp");
  s.candidate = text(doc, "candidate");
  s.sdpMid = text(doc, "sdpMid");
  s.session = text(doc, "session");
  if (auto it = doc.find("sdpMLineIndex"); it != doc.end() && it->is_number_integer()) {
    int64_t v = it->get<int64_t>();
    // Checked before narrowing: 2147483648 leaves the field absent instead of wrapping to a
    // negative index.
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
      s.sdpMLineIndex = int32_t(v);
  }
  return s;
}

std::string SignalText::encode() const {
  nlohmann::json doc = {{"type", type}};
  if (peer)
    doc["peer"] = *peer;
  if (sdp)
    doc["sdp"] = *sdp;
  if (candidate)
    doc["candidate"] = *candidate;
  if (sdpMid)
    doc["sdpMid"] = *sdpMid;
  if (sdpMLineIndex)
    doc["sdpMLineIndex"] = *sdpMLineIndex;
  if (session)
    doc["session"] = *session;
  // Invalid UTF-8 in a field becomes the replacement character; the default handler would throw
  // here.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavlio::rendezvous
