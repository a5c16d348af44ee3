// The update feed: a small signed JSON document that says which version is the newest and where
// its download page is. Nothing is ever downloaded or installed from it: the user is told and
// the page is opened (packages update through the system's package manager).
//
//   {"payload": "<base64 of the payload's bytes>", "signature": "<base64 Ed25519 signature>"}
//   payload: {"version": "1.4.2", "url": "https://.../download"}
//
// The signature is over the payload's bytes exactly as decoded, made with the key whose public
// half is built into the program. Plain functions; no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace tavlio {

struct UpdateOffer {
  std::string version;
  std::string url;  // an https page
  bool operator==(const UpdateOffer&) const = default;
};

// The offer when the feed is signed with `publicKey` and names a version newer than
// `currentVersion`; nullopt when it names this version or an older one; an error text for a
// feed that is malformed, unsigned or signed with another key.
Result<std::optional<UpdateOffer>> readUpdateFeed(std::string_view feed,
                                                  ByteView publicKey,
                                                  std::string_view currentVersion);

// Compares dotted version numbers ("1.10" > "1.9", "1.2" == "1.2.0"); nullopt when either is
// not one (digits and dots, at most a "-suffix" ignored).
std::optional<int> compareVersions(std::string_view a, std::string_view b);

}  // namespace tavlio
