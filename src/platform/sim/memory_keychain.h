// MemoryKeychain: the Keychain in memory, for tests. Knobs: fail every add or remove, preset an
// item (of any size, to model a damaged one); counters show what the code under test did.
// Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/keychain.h"

namespace tavlio {

class MemoryKeychain : public Keychain {
 public:
  Result<std::optional<Bytes>> lookup(std::string_view service, std::string_view account) override;
  bool remove(std::string_view service, std::string_view account) override;
  bool add(std::string_view service, std::string_view account, ByteView value) override;

  // Stores an item directly, bypassing the knobs and counters.
  void preset(std::string_view service, std::string_view account, ByteView value);
  // The stored value, bypassing the knobs and counters.
  std::optional<Bytes> peek(std::string_view service, std::string_view account) const;
  // add() (or remove()) stores (or deletes) nothing and returns false while set.
  void setFailAdds(bool fail);
  void setFailRemoves(bool fail);
  // lookup() fails while set (an unreadable store), and so do add() and remove(), which never
  // overwrite what they cannot read.
  void setFailFinds(bool fail);

  int findCount() const;
  int removeCount() const;
  int addCount() const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, Bytes> items_;
  bool failAdds_ = false;
  bool failRemoves_ = false;
  bool failFinds_ = false;
  int finds_ = 0;
  int removes_ = 0;
  int adds_ = 0;
};

}  // namespace tavlio
