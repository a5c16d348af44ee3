/*
 * Turns the host's published phone list into a checked key set and back to JSON. Request bodies
 * and stored text share parse(), which rejects the whole list at the first bad entry; only a
 * request body has its pairing window cut.
 */
#include "rendezvous/published_phones.h"

#include <nlohmann/json.hpp>

#include "base/base64.h"

namespace tavlio::rendezvous {
namespace {

Result<PublishedPhones> parse(const std::string& text) {
  // Bad JSON gives a discarded value instead of an exception, and is_object() then rejects it.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("phones") || !doc["phones"].is_array())
    return unexpected(std::string("the body needs a list \"phones\""));
  if (doc["phones"].size() > PublishedPhones::kMaxPhones)
    return unexpected("more than " + std::to_string(PublishedPhones::kMaxPhones) + " phones");
  PublishedPhones out;
  for (const auto& p : doc["phones"]) {
    if (!p.is_string())
      return unexpected(std::string("a phone key is not a string"));
    auto key = base64UrlDecode(p.get<std::string>());
    if (!key || key->size() != 32)
      return unexpected(std::string("a phone key is not 32 bytes of URL-safe base64"));
    // Encoding the decoded bytes again gives one spelling per key, which allows() needs as it
    // compares text; duplicates merge in the set.
    out.keys.insert(base64UrlEncode(*key));
  }
  if (doc.contains("pairingUntil") && !doc["pairingUntil"].is_null()) {
    if (!doc["pairingUntil"].is_number_integer())
      return unexpected(std::string("pairingUntil is not a whole number"));
    // A negative time becomes 0, meaning no window.
    out.pairingUntil = std::max<int64_t>(0, doc["pairingUntil"].get<int64_t>());
  }
  return out;
}

}  // namespace

Result<PublishedPhones> PublishedPhones::fromBody(const std::string& body, int64_t now) {
  auto out = parse(body);
  // At now 1000, a pairingUntil of 5000 becomes 1600, while 1200 stays.
  if (out)
    out->pairingUntil = std::min(out->pairingUntil, now + kMaxPairingWindow);
  return out;
}

std::optional<PublishedPhones> PublishedPhones::fromStored(const std::string& text) {
  auto out = parse(text);
  if (!out)
    return std::nullopt;
  return std::move(*out);
}

std::string PublishedPhones::stored() const {
  nlohmann::json doc = {{"phones", nlohmann::json::array()}, {"pairingUntil", pairingUntil}};
  for (const auto& k : keys)
    doc["phones"].push_back(k);
  return doc.dump();
}

}  // namespace tavlio::rendezvous
