/*
 * Takes a feed through a chain of checks, each of which ends with an error text before the next
 * step uses the data: size, outer JSON, base64, signature, inner JSON, version and page. The
 * version is then split into numbers and compared with the running one, and only a newer one comes
 * back as an offer.
 */
#include "app/model/update_feed.h"

#include <nlohmann/json.hpp>

#include <vector>

#include "base/base64.h"
#include "protocol/secure_channel.h"

namespace tavlio {
namespace {

constexpr size_t kMaxFeed = 64 * 1024;

// "1.2.0-beta" becomes {1, 2}. The digit flag refuses empty parts, as in "1..2" or "1.".
std::optional<std::vector<unsigned long>> versionParts(std::string_view v) {
  v = v.substr(0, v.find('-'));
  if (v.empty() || v.size() > 64)
    return std::nullopt;
  std::vector<unsigned long> parts;
  unsigned long n = 0;
  bool digit = false;
  for (char c : v) {
    if (c == '.') {
      if (!digit)
        return std::nullopt;
      parts.push_back(n);
      n = 0;
      digit = false;
    } else if (c >= '0' && c <= '9') {
      n = n * 10 + unsigned(c - '0');
      // Tested after each digit, so a 64-bit n cannot wrap however long the number is.
      if (n > 1'000'000'000)
        return std::nullopt;
      digit = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digit)
    return std::nullopt;
  parts.push_back(n);
  // Makes "1.2" and "1.2.0" equal; the first part stays, so "0.0" is {0}.
  while (parts.size() > 1 && parts.back() == 0)
    parts.pop_back();
  return parts;
}

bool isWebPage(const std::string& url) {
  if (url.rfind("https://", 0) != 0 || url.size() <= 8 || url.size() > 2048)
    return false;
  // Unsigned, so that bytes from 0x80 up do not turn negative and count as control characters.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f)
      return false;
  return true;
}

}  // namespace

std::optional<int> compareVersions(std::string_view a, std::string_view b) {
  auto x = versionParts(a), y = versionParts(b);
  if (!x || !y)
    return std::nullopt;
  // Vectors compare part by part as numbers, so {1, 10} is above {1, 9}.
  if (*x < *y)
    return -1;
  if (*y < *x)
    return 1;
  return 0;
}

Result<std::optional<UpdateOffer>> readUpdateFeed(std::string_view feed,
                                                  ByteView publicKey,
                                                  std::string_view currentVersion) {
  using Json = nlohmann::json;
  if (feed.size() > kMaxFeed)
    return unexpected(std::string("the update feed is too large"));
  // With exceptions off, broken JSON gives a discarded value, which is_object() below turns away.
  Json outer = Json::parse(feed, nullptr, /*allow_exceptions=*/false);
  if (!outer.is_object() || !outer.contains("payload") || !outer.contains("signature") ||
      !outer["payload"].is_string() || !outer["signature"].is_string())
    return unexpected(std::string("the update feed is not a signed feed"));
  auto payload = base64Decode(outer["payload"].get<std::string>());
  auto signature = base64Decode(outer["signature"].get<std::string>());
  if (!payload || !signature)
    return unexpected(std::string("the update feed's payload or signature is not base64"));
  // Nothing of the payload is read before its signature holds.
  if (!verifySignature(publicKey, *payload, *signature))
    return unexpected(std::string("the update feed's signature does not match this program's key"));
  Json inner = Json::parse(payload->begin(), payload->end(), nullptr, false);
  if (!inner.is_object() || !inner.contains("version") || !inner.contains("url") ||
      !inner["version"].is_string() || !inner["url"].is_string())
    return unexpected(std::string("the update feed's payload has no version and url"));
  UpdateOffer offer{inner["version"].get<std::string>(), inner["url"].get<std::string>()};
  auto order = compareVersions(offer.version, currentVersion);
  if (!order)
    return unexpected(std::string("the update feed's version is not a version number"));
  if (!isWebPage(offer.url))
    return unexpected(std::string("the update feed's download page is not an https address"));
  // An empty optional is a success here: the feed is valid but holds nothing newer.
  if (*order <= 0)
    return std::optional<UpdateOffer>();
  return std::optional<UpdateOffer>(std::move(offer));
}

}  // namespace tavlio
