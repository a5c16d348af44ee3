// DefaultsStore: the per-user key-value store of settings and stored lists. Values are typed:
// booleans, strings and binary data; a getter yields nullopt when the key is absent or holds
// another type, so callers apply their defaults. Thread-safe; every write is durable on return.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tavlio {

class DefaultsStore {
 public:
  virtual ~DefaultsStore() = default;
  virtual std::optional<bool> getBool(std::string_view key) = 0;
  virtual std::optional<std::string> getString(std::string_view key) = 0;
  virtual std::optional<Bytes> getData(std::string_view key) = 0;
  virtual void setBool(std::string_view key, bool value) = 0;
  virtual void setString(std::string_view key, std::string_view value) = 0;
  virtual void setData(std::string_view key, ByteView value) = 0;
  virtual void remove(std::string_view key) = 0;
};

}  // namespace tavlio
