// The signed requests of the rendezvous service: the room identifier derived from a host's
// identity key, and the messages the host and the phone sign for the service's query items
// `pk`, `ts` and `sig` (docs/rendezvous.md). Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "protocol/secure_channel.h"

namespace tavlio::rendezvous {

using QueryItems = std::vector<std::pair<std::string, std::string>>;

// 64 lowercase hex digits: SHA-256 of "kestrow-room-v1" followed by the 32-byte public key.
std::string roomIdentifier(ByteView identityPublicKey);

// What the host signs for its three endpoints: "kestrow-mac:" ROOM ":" TS.
std::string hostMessage(const std::string& room, int64_t ts);
// What the host signs when it publishes its paired phones: "kestrow-phones:" ROOM ":" TS ":"
// and the lowercase hex SHA-256 of the request body.
std::string phonesMessage(const std::string& room, int64_t ts, ByteView body);
// What a phone signs: "kestrow-phone:" ROOM ":" PATH ":" TS ":" NONCE, PATH being the request's
// path ("/v1/room/ROOM/phone"), so a query signed for one endpoint is worth nothing at another,
// and NONCE the query item `n` (random, URL-safe base64), so two requests in one second differ.
std::string phoneMessage(const std::string& room,
                         const std::string& path,
                         int64_t ts,
                         const std::string& nonce);
// The items pk, ts, n, sig of a phone's request to `path`.
QueryItems phoneQuery(const SigningKey& key,
                      const std::string& room,
                      const std::string& path,
                      int64_t ts);

// The items pk, ts, sig for `message` signed with `key` at `ts` (URL-safe base64, no padding).
QueryItems signedQuery(const SigningKey& key, const std::string& message, int64_t ts);

std::string lowerHex(ByteView data);

}  // namespace tavlio::rendezvous
