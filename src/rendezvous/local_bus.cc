/*
 * Carries messages and keeps expiring keys in memory for one process. Store changes take effect
 * during the call, while handlers and answers are posted to the queue. Those jobs hold a weak
 * reference to alive_ and do nothing once the bus is destroyed.
 */
#include "rendezvous/local_bus.h"

#include <vector>

namespace tavlio::rendezvous {

LocalBus::LocalBus(SerialQueue& queue, size_t capacity) : queue_(queue), capacity_(capacity) {}

LocalBus::~LocalBus() = default;

Bus::Subscription LocalBus::subscribe(const std::string& channel,
                                      Handler handler,
                                      std::function<void()> subscribed) {
  Subscription id = next_++;
  subs_[id] = {channel, std::make_shared<Handler>(std::move(handler))};
  byChannel_.emplace(channel, id);
  if (subscribed) {
    std::weak_ptr<int> alive = alive_;
    // Skipped if the subscription was cancelled before the job ran.
    queue_.async([alive, this, id, subscribed = std::move(subscribed)] {
      if (alive.lock() && subs_.count(id))
        subscribed();
    });
  }
  return id;
}

void LocalBus::unsubscribe(Subscription subscription) {
  auto it = subs_.find(subscription);
  if (it == subs_.end())
    return;
  auto [first, last] = byChannel_.equal_range(it->second.first);
  for (auto c = first; c != last; ++c) {
    if (c->second == subscription) {
      byChannel_.erase(c);
      break;
    }
  }
  subs_.erase(it);
}

void LocalBus::publish(const std::string& channel, std::string message) {
  // Receivers are fixed at publish time: a later subscriber misses this message, and one that
  // unsubscribes before its turn is skipped.
  std::vector<Subscription> targets;
  auto [first, last] = byChannel_.equal_range(channel);
  for (auto c = first; c != last; ++c)
    targets.push_back(c->second);
  if (targets.empty())
    return;
  std::weak_ptr<int> alive = alive_;
  queue_.async([alive, this, targets = std::move(targets), message = std::move(message)] {
    if (!alive.lock())
      return;
    for (Subscription id : targets) {
      auto it = subs_.find(id);
      if (it == subs_.end())
        continue;
      auto handler = it->second.second;  // kept alive through an unsubscribe inside it
      (*handler)(message);
      // The handler may have destroyed the bus, so subs_ must not be touched before this check.
      if (!alive.lock())
        return;
    }
  });
}

bool LocalBus::live(const Entry& e) const {
  return e.expiry == 0 || e.expiry > queue_.now();
}

void LocalBus::prune() {
  double now = queue_.now();
  while (!expiries_.empty() && expiries_.begin()->first <= now) {
    auto it = store_.find(expiries_.begin()->second);
    // Setting a key again leaves its older time in expiries_, so the entry's own expiry decides.
    // Set at 0 and again at 20 for 60 seconds, a key is listed at 60 and 80; the pass at 60 drops
    // only the first listing.
    if (it != store_.end() && it->second.expiry != 0 && it->second.expiry <= now)
      store_.erase(it);
    expiries_.erase(expiries_.begin());
  }
}

void LocalBus::set(const std::string& key, std::string value, int ttlSeconds) {
  prune();
  // A full store silently drops a new key, but can still overwrite one it holds.
  if (store_.size() >= capacity_ && !store_.count(key))
    return;
  double expiry = ttlSeconds > 0 ? queue_.now() + ttlSeconds : 0;
  store_[key] = Entry{std::move(value), expiry};
  if (expiry != 0)
    expiries_.emplace(expiry, key);
}

void LocalBus::get(const std::string& key, std::function<void(std::optional<std::string>)> done) {
  prune();
  std::optional<std::string> value;
  if (auto it = store_.find(key); it != store_.end() && live(it->second))
    value = it->second.value;
  std::weak_ptr<int> alive = alive_;
  queue_.async([alive, value = std::move(value), done = std::move(done)] {
    if (alive.lock())
      done(value);
  });
}

void LocalBus::remove(const std::string& key) {
  store_.erase(key);
}

void LocalBus::claim(const std::string& key, int ttlSeconds, std::function<void(bool)> done) {
  prune();
  // Decided here and not in the posted job, so of two claims in a row only the first can get true.
  bool fresh = false;
  auto it = store_.find(key);
  if (it == store_.end() || !live(it->second)) {
    if (store_.size() < capacity_ || it != store_.end()) {
      double expiry = queue_.now() + (ttlSeconds > 0 ? ttlSeconds : 1);
      store_[key] = Entry{"1", expiry};
      expiries_.emplace(expiry, key);
      fresh = true;
    }
  }
  std::weak_ptr<int> alive = alive_;
  queue_.async([alive, fresh, done = std::move(done)] {
    if (alive.lock())
      done(fresh);
  });
}

}  // namespace tavlio::rendezvous
