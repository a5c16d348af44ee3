// LocalBus: the Bus of a single instance, in memory. Deliveries and answers are posted to the
// queue. The store holds at most `capacity` keys: expired ones are dropped first, and a claim
// that finds it full fails (a replay check then refuses rather than forgets).
#pragma once

#include <map>
#include <memory>
#include <unordered_map>

#include "base/serial_queue.h"
#include "rendezvous/bus.h"

namespace tavlio::rendezvous {

class LocalBus : public Bus {
 public:
  LocalBus(SerialQueue& queue, size_t capacity);
  ~LocalBus() override;

  Subscription subscribe(const std::string& channel,
                         Handler handler,
                         std::function<void()> subscribed) override;
  void unsubscribe(Subscription subscription) override;
  void publish(const std::string& channel, std::string message) override;
  void set(const std::string& key, std::string value, int ttlSeconds) override;
  void get(const std::string& key, std::function<void(std::optional<std::string>)> done) override;
  void remove(const std::string& key) override;
  void claim(const std::string& key, int ttlSeconds, std::function<void(bool)> done) override;
  std::string state() const override { return "local"; }

  size_t keys() const { return store_.size(); }

 private:
  struct Entry {
    std::string value;
    double expiry = 0;  // queue time; 0: none
  };
  void prune();
  bool live(const Entry& e) const;

  SerialQueue& queue_;
  size_t capacity_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  Subscription next_ = 1;
  std::unordered_map<Subscription, std::pair<std::string, std::shared_ptr<Handler>>> subs_;
  std::multimap<std::string, Subscription> byChannel_;
  std::unordered_map<std::string, Entry> store_;
  std::multimap<double, std::string> expiries_;
};

}  // namespace tavlio::rendezvous
