// What the service's parts share: its settings, queue, clock, bus and log, the counts its limits
// and health endpoint read, and the names of the bus's channels and keys. On the service's queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/serial_queue.h"
#include "base/wall_clock.h"
#include "rendezvous/bus.h"
#include "rendezvous/event_log.h"

namespace tavlio::rendezvous {

struct IceSettings {
  std::vector<std::string> stun;  // "stun:host:3478"
  std::vector<std::string> turn;  // "turn:host:3478?transport=udp", "turns:..."
  std::string turnSecret;         // shared with the TURN server; empty: no TURN servers
  int64_t turnTtl = 3600;         // seconds a credential stays good
};

struct ServiceLimits {
  size_t rooms = 10000;               // host sockets on this instance
  size_t phonesPerRoom = 8;           // phone sockets of one room on this instance
  size_t relaysPerRoom = 4;           // relay ends of one room and side on this instance
  double relayRequestsPerMinute = 4;  // relay sessions one phone socket may open...
  double relayRequestBurst = 4;       // ...at once
  double messagesPerSecond = 50;      // signalling messages from one phone socket...
  double messageBurst = 200;          // ...in a burst
  double relayPairingSeconds = 30;    // for the other side to join a relay session
  size_t relayWindow = 4 << 20;       // relayed bytes not yet acknowledged by the other end
  size_t relayMessage = 4 << 20;      // largest relayed message
};

struct ServiceConfig {
  std::string instance = "rendezvous";
  IceSettings ice;
  ServiceLimits limits;
};

struct ServiceContext {
  ServiceContext(SerialQueue& q, const WallClock& c, Bus& b, EventLog& l, ServiceConfig cfg)
      : queue(q), clock(c), bus(b), log(l), config(std::move(cfg)) {}

  SerialQueue& queue;
  const WallClock& clock;
  Bus& bus;
  EventLog& log;
  ServiceConfig config;

  size_t hostSockets = 0;
  size_t phoneSockets = 0;
  size_t relayEnds = 0;
  std::unordered_map<std::string, size_t> phonesInRoom;
  std::unordered_map<std::string, size_t> relaysInRoom;  // by room + "/" + side

  int64_t unixNow() const { return int64_t(clock.unixNow()); }
};

// 32 lowercase hex digits from the system's random source.
std::string randomId();

// Bus names. Channels: to a room's host socket, between a room's host sockets (the newest
// replaces the others), to a room's phone sockets when the published phones change, to one
// phone socket, to one side of a relay session. Keys: a room's host is online, its published
// phones, a relay session (room and phone key), a side of a session taken.
namespace names {
std::string hostChannel(const std::string& room);
std::string hostControl(const std::string& room);
std::string phonesChanged(const std::string& room);
std::string peerChannel(const std::string& peer);
std::string relayChannel(const std::string& session, const std::string& side);
std::string online(const std::string& room);
std::string phones(const std::string& room);
std::string relaySession(const std::string& session);
std::string relaySide(const std::string& session, const std::string& side);
}  // namespace names

// Decrements a count kept in a map and drops the entry at zero.
void decrement(std::unordered_map<std::string, size_t>& counts, const std::string& key);

}  // namespace tavlio::rendezvous
