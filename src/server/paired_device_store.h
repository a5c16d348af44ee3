// PairedDeviceStore: the paired phones, kept as one JSON array under "pairedDevices.v2" in the
// defaults store. Thread-safe: the lock is held across every read-change-write.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "protocol/records.h"

namespace tavlio {

class DefaultsStore;

struct PairedDevice {
  std::string id;
  std::string name;
  Bytes identityKey;
  Date pairedAt = 0;
  Date lastSeen = 0;
  bool operator==(const PairedDevice&) const = default;
};

class PairedDeviceStore {
 public:
  static constexpr const char* kKey = "pairedDevices.v2";
  explicit PairedDeviceStore(std::shared_ptr<DefaultsStore> defaults);

  // Most recently seen first; equal lastSeen keeps stored order. Undecodable data gives empty.
  std::vector<PairedDevice> all() const;
  std::optional<PairedDevice> find(const std::string& id) const;
  void save(const std::vector<PairedDevice>& list);
  void remove(const std::string& id);
  // Takes out every device with device.id and appends `device` (approval and admission).
  void upsert(const PairedDevice& device);
  // Admission of a stored device: new name and lastSeen, moved to the end. False if not stored.
  bool touch(const std::string& id, const std::string& name, Date lastSeen);

  // Called after every write (save, remove, upsert, a successful touch), on the writer's thread
  // and outside the store's lock. Replaces the previous observer; null for none.
  void setOnChange(std::function<void()> onChange);

 private:
  void changed();
  std::vector<PairedDevice> readLocked() const;
  void writeLocked(const std::vector<PairedDevice>& list);
  std::shared_ptr<DefaultsStore> defaults_;
  mutable std::mutex lock_;
  std::mutex observerLock_;
  std::function<void()> onChange_;
};

// Reads "hostID", making and storing a new upper-case UUID when absent.
std::string loadHostID(DefaultsStore& defaults);

}  // namespace tavlio
