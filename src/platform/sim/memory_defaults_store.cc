/*
 * Keeps typed values in one map under a lock. The typed getters share get<T>() and the typed
 * setters share rawSet(), so locking, type checks and write counting each have one place.
 */
#include "platform/sim/memory_defaults_store.h"

namespace tavlio {

template <typename T>
std::optional<T> MemoryDefaultsStore::get(std::string_view key) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = values_.find(key);
  // A value of another type reads as missing: after setString(key, "1"), getBool(key) gives
  // nullopt, while contains(key) is still true.
  if (it == values_.end() || !std::holds_alternative<T>(it->second))
    return std::nullopt;
  return std::get<T>(it->second);
}

std::optional<bool> MemoryDefaultsStore::getBool(std::string_view key) {
  return get<bool>(key);
}
std::optional<std::string> MemoryDefaultsStore::getString(std::string_view key) {
  return get<std::string>(key);
}
std::optional<Bytes> MemoryDefaultsStore::getData(std::string_view key) {
  return get<Bytes>(key);
}

void MemoryDefaultsStore::setBool(std::string_view key, bool value) {
  rawSet(key, value);
}
void MemoryDefaultsStore::setString(std::string_view key, std::string_view value) {
  rawSet(key, std::string(value));
}
void MemoryDefaultsStore::setData(std::string_view key, ByteView value) {
  rawSet(key, Bytes(value.begin(), value.end()));
}

void MemoryDefaultsStore::remove(std::string_view key) {
  std::lock_guard<std::mutex> guard(lock_);
  // Finds first because the lookup accepts a string_view without building a std::string.
  if (auto it = values_.find(key); it != values_.end())
    values_.erase(it);
  // Counts the call even when the key was absent.
  ++writes_;
}

bool MemoryDefaultsStore::contains(std::string_view key) const {
  std::lock_guard<std::mutex> guard(lock_);
  return values_.find(key) != values_.end();
}

void MemoryDefaultsStore::rawSet(std::string_view key, Value value) {
  std::lock_guard<std::mutex> guard(lock_);
  // Replaces the old value whatever its type, so a key holds one value at a time.
  values_.insert_or_assign(std::string(key), std::move(value));
  ++writes_;
}

int MemoryDefaultsStore::writeCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return writes_;
}

}  // namespace tavlio
