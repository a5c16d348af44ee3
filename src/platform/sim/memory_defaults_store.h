// MemoryDefaultsStore: a DefaultsStore held in memory, for tests. Thread-safe. Knob: rawSet()
// stores any value, for wrong-type cases.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <variant>

#include "platform/defaults_store.h"

namespace tavlio {

class MemoryDefaultsStore : public DefaultsStore {
 public:
  using Value = std::variant<bool, std::string, Bytes>;

  std::optional<bool> getBool(std::string_view key) override;
  std::optional<std::string> getString(std::string_view key) override;
  std::optional<Bytes> getData(std::string_view key) override;
  void setBool(std::string_view key, bool value) override;
  void setString(std::string_view key, std::string_view value) override;
  void setData(std::string_view key, ByteView value) override;
  void remove(std::string_view key) override;

  // True for a value of any type, including one the typed getters would refuse.
  bool contains(std::string_view key) const;
  void rawSet(std::string_view key, Value value);
  // Counts sets and removes together, including those that change nothing.
  int writeCount() const;

 private:
  // Its body is in the .cc file, so only that file can instantiate it.
  template <typename T>
  std::optional<T> get(std::string_view key);
  // Mutable so the const readers can lock it.
  mutable std::mutex lock_;
  // The transparent comparator lets find() take a string_view directly.
  std::map<std::string, Value, std::less<>> values_;
  int writes_ = 0;
};

}  // namespace tavlio
