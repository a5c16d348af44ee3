/*
 * Provides random ids, map-held counts that vanish at zero, and bus names built from a fixed
 * prefix plus the caller's ids. Parties that must meet on the bus have to build a name from
 * identical arguments.
 */
#include "rendezvous/service_context.h"

#include <sodium.h>

#include "protocol/rendezvous_signing.h"

namespace tavlio::rendezvous {

std::string randomId() {
  uint8_t bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  return lowerHex(ByteView(bytes, sizeof bytes));
}

// An absent key is ignored, so the unsigned count cannot wrap below zero. Dropping zero entries
// keeps the map from growing with every room ever seen.
void decrement(std::unordered_map<std::string, size_t>& counts, const std::string& key) {
  auto it = counts.find(key);
  if (it == counts.end())
    return;
  if (--it->second == 0)
    counts.erase(it);
}

namespace names {
std::string hostChannel(const std::string& room) {
  return "tavlio:host:" + room;
}
std::string hostControl(const std::string& room) {
  return "tavlio:hostctl:" + room;
}
std::string phonesChanged(const std::string& room) {
  return "tavlio:phonesctl:" + room;
}
std::string peerChannel(const std::string& peer) {
  return "tavlio:peer:" + peer;
}
// The side is part of the name, giving the two ends of one session separate channels.
std::string relayChannel(const std::string& session, const std::string& side) {
  return "tavlio:relay:" + session + ":" + side;
}
std::string online(const std::string& room) {
  return "tavlio:online:" + room;
}
std::string phones(const std::string& room) {
  return "tavlio:phones:" + room;
}
std::string relaySession(const std::string& session) {
  return "tavlio:session:" + session;
}
std::string relaySide(const std::string& session, const std::string& side) {
  return "tavlio:side:" + session + ":" + side;
}
}  // namespace names

}  // namespace tavlio::rendezvous
