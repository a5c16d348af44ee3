// The service's limits on what one client address may hold and ask: a token bucket for the
// request rate, and the gate that counts open connections per address and in all. Plain state,
// on the service's queue; times are the queue's monotonic seconds.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

namespace tavlio::rendezvous {

class TokenBucket {
 public:
  TokenBucket(double perSecond, double burst) : rate_(perSecond), burst_(burst), tokens_(burst) {}
  // Takes one token if there is one.
  bool take(double now);
  bool full(double now) const;

 private:
  double rate_, burst_, tokens_;
  double last_ = -1;
};

struct GateLimits {
  size_t connections = 4096;        // open connections in all
  size_t perAddress = 64;           // open connections from one address
  double requestsPerSecond = 20;    // requests from one address, sustained...
  double requestBurst = 60;         // ...and in a burst
  size_t trackedAddresses = 65536;  // addresses remembered for their rate
};

class AddressGate {
 public:
  explicit AddressGate(GateLimits limits) : limits_(limits) {}

  // A new connection from `address`: false when it must be closed at once.
  bool admit(const std::string& address);
  void release(const std::string& address);
  // One request (or upgrade) from `address`: false when it is over its rate.
  bool request(const std::string& address, double now);

  size_t open() const { return open_; }
  size_t openFrom(const std::string& address) const;

 private:
  struct Address {
    size_t open = 0;
    TokenBucket rate;
  };
  Address& entry(const std::string& address);

  GateLimits limits_;
  size_t open_ = 0;
  std::unordered_map<std::string, Address> addresses_;
  double lastSweep_ = 0;
};

}  // namespace tavlio::rendezvous
