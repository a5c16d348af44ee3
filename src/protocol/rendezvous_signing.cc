/*
 * Builds the exact strings that the host and the phone sign for the rendezvous service, and the
 * query items that carry the signatures. The room comes from hashing the host's public key and is
 * then part of each message. Whoever checks a signature has to rebuild the same string, so
 * prefixes, separators and field order are part of the protocol.
 */
#include "protocol/rendezvous_signing.h"

#include <sodium.h>

#include "base/base64.h"

namespace tavlio::rendezvous {

std::string lowerHex(ByteView data) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    // The high half goes first: 0xA7 gives "a", then "7".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string roomIdentifier(ByteView identityPublicKey) {
  Bytes input = toBytes("kestrow-room-v1");
  append(input, identityPublicKey);
  return lowerHex(sha256(input));
}

std::string hostMessage(const std::string& room, int64_t ts) {
  return "kestrow-mac:" + room + ":" + std::to_string(ts);
}

std::string phonesMessage(const std::string& room, int64_t ts, ByteView body) {
  // The hash covers the body's bytes, so the body must be sent exactly as it was passed here;
  // re-serialising it would break the signature.
  return "kestrow-phones:" + room + ":" + std::to_string(ts) + ":" + lowerHex(sha256(body));
}

std::string phoneMessage(const std::string& room,
                         const std::string& path,
                         int64_t ts,
                         const std::string& nonce) {
  return "kestrow-phone:" + room + ":" + path + ":" + std::to_string(ts) + ":" + nonce;
}

QueryItems phoneQuery(const SigningKey& key,
                      const std::string& room,
                      const std::string& path,
                      int64_t ts) {
  // Sixteen random bytes become 22 base64 characters without padding.
  uint8_t random[16];
  randombytes_buf(random, sizeof random);
  std::string nonce = base64UrlEncode(ByteView(random, sizeof random));
  // The same nonce and ts must go into both the signed message and the items below, or the message
  // cannot be rebuilt from the query.
  Bytes sig = key.sign(toBytes(phoneMessage(room, path, ts, nonce)));
  return {{"pk", base64UrlEncode(key.publicKey())},
          {"ts", std::to_string(ts)},
          {"n", nonce},
          {"sig", base64UrlEncode(sig)}};
}

// ts is not compared with the message, so the caller must pass the value it used to build that
// message.
QueryItems signedQuery(const SigningKey& key, const std::string& message, int64_t ts) {
  Bytes sig = key.sign(toBytes(message));
  return {{"pk", base64UrlEncode(key.publicKey())},
          {"ts", std::to_string(ts)},
          {"sig", base64UrlEncode(sig)}};
}

}  // namespace tavlio::rendezvous
