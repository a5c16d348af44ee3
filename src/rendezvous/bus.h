// Bus: what the instances of the service share. Channels carry messages to whichever instance
// holds the socket they are for (a room's host, a phone, one side of a relay); a small store
// with expiry keeps presence, the published phones and the relay sessions, and claims a key
// once (replays, relay sides). LocalBus keeps it all in this process; RedisBus shares it through
// Redis pub/sub. Used on the service's queue only; every callback comes there, never from
// within the call that asked for it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tavlio::rendezvous {

class Bus {
 public:
  using Handler = std::function<void(const std::string& message)>;
  using Subscription = uint64_t;

  virtual ~Bus() = default;

  // Delivers every later message on `channel` to `handler` until unsubscribe; `subscribed` runs
  // once the subscription is in place (messages published after that reach it).
  virtual Subscription subscribe(const std::string& channel,
                                 Handler handler,
                                 std::function<void()> subscribed = nullptr) = 0;
  virtual void unsubscribe(Subscription subscription) = 0;
  virtual void publish(const std::string& channel, std::string message) = 0;

  // The store. A ttl of 0 keeps the value until it is replaced or deleted.
  virtual void set(const std::string& key, std::string value, int ttlSeconds) = 0;
  virtual void get(const std::string& key,
                   std::function<void(std::optional<std::string>)> done) = 0;
  virtual void remove(const std::string& key) = 0;
  // Sets the key only if absent: done(true) for the first claim within ttl, false after, and
  // false when the answer cannot be had (the store is full or unreachable).
  virtual void claim(const std::string& key, int ttlSeconds, std::function<void(bool)> done) = 0;

  // "local", "connected" or "down", for the health endpoint.
  virtual std::string state() const = 0;
};

}  // namespace tavlio::rendezvous
