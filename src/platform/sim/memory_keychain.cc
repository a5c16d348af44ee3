/*
 * Stores secrets in a map keyed by service and account, with one mutex over the items, failure
 * flags and counters. Each of lookup(), add() and remove() counts the call, then checks its flags,
 * and only then touches the map. preset() and peek() go straight to the map, so a test can arrange
 * and inspect items without disturbing the counts.
 */
#include "platform/sim/memory_keychain.h"

namespace tavlio {
namespace {

// Keeps the two parts separate rather than joining them, so ("ab", "c") and ("a", "bc") stay
// different items.
std::pair<std::string, std::string> keyOf(std::string_view service, std::string_view account) {
  return {std::string(service), std::string(account)};
}

}  // namespace

Result<std::optional<Bytes>> MemoryKeychain::lookup(std::string_view service,
                                                    std::string_view account) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Counted before the failure check, so failed attempts show up in findCount() as well.
  ++finds_;
  if (failFinds_)
    return unexpected(std::string("the store cannot be read"));
  auto it = items_.find(keyOf(service, account));
  // A missing item is a successful lookup holding an empty optional; only an unreadable store
  // yields an error. Callers can tell the two apart.
  if (it == items_.end())
    return std::optional<Bytes>();
  return std::optional<Bytes>(it->second);
}

bool MemoryKeychain::remove(std::string_view service, std::string_view account) {
  std::lock_guard<std::mutex> guard(mutex_);
  ++removes_;
  if (failRemoves_ || failFinds_)
    return false;
  // False also when there was no such item, which looks the same to the caller as a forced
  // failure.
  return items_.erase(keyOf(service, account)) > 0;
}

bool MemoryKeychain::add(std::string_view service, std::string_view account, ByteView value) {
  std::lock_guard<std::mutex> guard(mutex_);
  ++adds_;
  if (failAdds_ || failFinds_)
    return false;
  // Replaces an existing item, as the Linux keychains do.
  items_[keyOf(service, account)] = Bytes(value.begin(), value.end());
  return true;
}

void MemoryKeychain::preset(std::string_view service, std::string_view account, ByteView value) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Overwrites any item already there, and works even while the failure flags are set.
  items_[keyOf(service, account)] = Bytes(value.begin(), value.end());
}

std::optional<Bytes> MemoryKeychain::peek(std::string_view service,
                                          std::string_view account) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = items_.find(keyOf(service, account));
  if (it == items_.end())
    return std::nullopt;
  return it->second;
}

void MemoryKeychain::setFailAdds(bool fail) {
  std::lock_guard<std::mutex> guard(mutex_);
  failAdds_ = fail;
}

void MemoryKeychain::setFailRemoves(bool fail) {
  std::lock_guard<std::mutex> guard(mutex_);
  failRemoves_ = fail;
}

void MemoryKeychain::setFailFinds(bool fail) {
  std::lock_guard<std::mutex> guard(mutex_);
  failFinds_ = fail;
}

int MemoryKeychain::findCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return finds_;
}

int MemoryKeychain::removeCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return removes_;
}

int MemoryKeychain::addCount() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return adds_;
}

}  // namespace tavlio
