/*
 * Limits clients by request rate and by open connections. Rate tokens are worked out from elapsed
 * time when asked, with no timer. Each successful admit() needs one release(), since they move the
 * address's count and the total together, while request() draws on the bucket in the same table
 * entry.
 */
#include "rendezvous/limits.h"

#include <algorithm>

namespace tavlio::rendezvous {

bool TokenBucket::take(double now) {
  // A last_ below 0 means never used, so still full. With rate 20 and burst 60, an emptied bucket
  // holds 10 after half a second and never more than 60.
  if (last_ >= 0)
    tokens_ = std::min(burst_, tokens_ + (now - last_) * rate_);
  last_ = now;
  if (tokens_ < 1)
    return false;
  tokens_ -= 1;
  return true;
}

bool TokenBucket::full(double now) const {
  return last_ < 0 || tokens_ + (now - last_) * rate_ >= burst_;
}

AddressGate::Address& AddressGate::entry(const std::string& address) {
  auto it = addresses_.find(address);
  if (it == addresses_.end())
    it = addresses_
             .emplace(address,
                      Address{0, TokenBucket(limits_.requestsPerSecond, limits_.requestBurst)})
             .first;
  return it->second;
}

bool AddressGate::admit(const std::string& address) {
  if (open_ >= limits_.connections)
    return false;
  auto it = addresses_.find(address);
  // A full table refuses unknown addresses but still serves known ones.
  if (it == addresses_.end() && addresses_.size() >= limits_.trackedAddresses)
    return false;
  Address& a = entry(address);
  if (a.open >= limits_.perAddress)
    return false;
  ++a.open;
  ++open_;
  return true;
}

void AddressGate::release(const std::string& address) {
  auto it = addresses_.find(address);
  if (it == addresses_.end() || it->second.open == 0)
    return;
  --it->second.open;
  --open_;
}

bool AddressGate::request(const std::string& address, double now) {
  // Addresses with nothing open and a full bucket are forgotten now and then, so the table
  // holds only the ones that matter.
  if (now - lastSweep_ > 10 || addresses_.size() >= limits_.trackedAddresses) {
    lastSweep_ = now;
    // Forgetting such an entry loses nothing, as a new one also starts with a full bucket.
    std::erase_if(addresses_, [now](const auto& kv) {
      return kv.second.open == 0 && kv.second.rate.full(now);
    });
  }
  auto it = addresses_.find(address);
  if (it == addresses_.end() && addresses_.size() >= limits_.trackedAddresses)
    return false;
  return entry(address).rate.take(now);
}

size_t AddressGate::openFrom(const std::string& address) const {
  auto it = addresses_.find(address);
  return it == addresses_.end() ? 0 : it->second.open;
}

}  // namespace tavlio::rendezvous
