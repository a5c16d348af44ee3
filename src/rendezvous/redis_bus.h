// RedisBus: the Bus shared by several instances through one Redis server, spoken over two
// Asio connections: one for commands (pipelined, answered in order) and one for the
// subscriptions. A lost connection is opened again every second until it comes back, and the
// subscriptions are made again then; meanwhile reads answer nothing and claims fail, so
// requests are refused rather than let through unchecked. On the AsioQueue's thread only.
#pragma once

#include <memory>
#include <string>

#include "base/asio_queue.h"
#include "rendezvous/bus.h"
#include "rendezvous/event_log.h"

namespace tavlio::rendezvous {

class RedisBus : public Bus {
 public:
  RedisBus(AsioQueue& queue, EventLog& log, std::string host, uint16_t port);
  ~RedisBus() override;

  Subscription subscribe(const std::string& channel,
                         Handler handler,
                         std::function<void()> subscribed) override;
  void unsubscribe(Subscription subscription) override;
  void publish(const std::string& channel, std::string message) override;
  void set(const std::string& key, std::string value, int ttlSeconds) override;
  void get(const std::string& key, std::function<void(std::optional<std::string>)> done) override;
  void remove(const std::string& key) override;
  void claim(const std::string& key, int ttlSeconds, std::function<void(bool)> done) override;
  std::string state() const override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavlio::rendezvous
