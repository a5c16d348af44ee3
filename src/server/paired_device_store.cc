/*
 * Stores the paired phones as a single JSON value that is decoded, changed and written back whole
 * on each change; nothing is cached in memory. Public methods take lock_ and go through
 * readLocked() and writeLocked(), which expect it to be held. Writers release lock_ before calling
 * changed(), so the observer may call back into the store. Data that cannot be decoded reads as an
 * empty list, and its bytes are copied to a second key before being replaced.
 */
#include "server/paired_device_store.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/uuid.h"
#include "platform/defaults_store.h"

namespace tavlio {
namespace {

// Where undecodable device data is kept before a save would overwrite it.
constexpr const char* kUnreadableKey = "pairedDevices.v2.unreadable";

// All or nothing: one entry with a missing or mistyped field rejects the whole list. An empty
// array is a valid empty list, distinct from nullopt, and writeLocked() relies on that difference.
// Unknown fields are ignored and so vanish at the next write.
std::optional<std::vector<PairedDevice>> decodeDevices(ByteView data) {
  try {
    auto doc = nlohmann::json::parse(data.begin(), data.end());
    if (!doc.is_array())
      return std::nullopt;
    std::vector<PairedDevice> list;
    for (const auto& item : doc) {
      if (!item.is_object())
        return std::nullopt;
      auto id = item.find("id");
      auto name = item.find("name");
      auto key = item.find("identityKey");
      auto pairedAt = item.find("pairedAt");
      auto lastSeen = item.find("lastSeen");
      if (id == item.end() || !id->is_string() || name == item.end() || !name->is_string() ||
          key == item.end() || !key->is_string() || pairedAt == item.end() ||
          !pairedAt->is_number() || lastSeen == item.end() || !lastSeen->is_number())
        return std::nullopt;
      auto keyBytes = base64Decode(key->get<std::string>());
      if (!keyBytes)
        return std::nullopt;
      list.push_back(PairedDevice{id->get<std::string>(), name->get<std::string>(),
                                  std::move(*keyBytes), pairedAt->get<double>(),
                                  lastSeen->get<double>()});
    }
    return list;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<Bytes> encodeDevices(const std::vector<PairedDevice>& list) {
  try {
    auto doc = nlohmann::json::array();
    for (const auto& d : list) {
      doc.push_back({{"id", d.id},
                     {"name", d.name},
                     {"identityKey", base64Encode(d.identityKey)},
                     {"pairedAt", d.pairedAt},
                     {"lastSeen", d.lastSeen}});
    }
    // Invalid UTF-8 in a name is replaced rather than failing the whole list.
    return toBytes(doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

PairedDeviceStore::PairedDeviceStore(std::shared_ptr<DefaultsStore> defaults)
    : defaults_(std::move(defaults)) {}

// Missing and undecodable data both come back empty. Stored lastSeen values 10, 30, 30 return as
// 30, 30, 10, with the two equal entries in stored order.
std::vector<PairedDevice> PairedDeviceStore::readLocked() const {
  auto data = defaults_->getData(kKey);
  if (!data)
    return {};
  auto list = decodeDevices(*data);
  if (!list)
    return {};
  std::stable_sort(list->begin(), list->end(), [](const PairedDevice& a, const PairedDevice& b) {
    return a.lastSeen > b.lastSeen;
  });
  return std::move(*list);
}

void PairedDeviceStore::writeLocked(const std::vector<PairedDevice>& list) {
  auto encoded = encodeDevices(list);
  if (!encoded)
    return;  // keep what is stored rather than lose it
  // Matters when a change starts from undecodable data: upsert() then reads an empty list and
  // would write just the new device over the old bytes. A later undecodable value replaces the
  // earlier copy.
  if (auto previous = defaults_->getData(kKey); previous && !decodeDevices(*previous))
    defaults_->setData(kUnreadableKey, *previous);
  defaults_->setData(kKey, *encoded);
}

std::vector<PairedDevice> PairedDeviceStore::all() const {
  std::lock_guard<std::mutex> guard(lock_);
  return readLocked();
}

std::optional<PairedDevice> PairedDeviceStore::find(const std::string& id) const {
  std::lock_guard<std::mutex> guard(lock_);
  // The list is sorted, so if an id occurs twice the entry seen last wins.
  for (auto& d : readLocked()) {
    if (d.id == id)
      return d;
  }
  return std::nullopt;
}

void PairedDeviceStore::save(const std::vector<PairedDevice>& list) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    writeLocked(list);
  }
  changed();
}

// An unknown id still rewrites the list and notifies the observer.
void PairedDeviceStore::remove(const std::string& id) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto list = readLocked();
    std::erase_if(list, [&](const PairedDevice& d) { return d.id == id; });
    writeLocked(list);
  }
  changed();
}

// Being last in the array matters only among equal lastSeen values, since readers sort.
void PairedDeviceStore::upsert(const PairedDevice& device) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto list = readLocked();
    std::erase_if(list, [&](const PairedDevice& d) { return d.id == device.id; });
    list.push_back(device);
    writeLocked(list);
  }
  changed();
}

bool PairedDeviceStore::touch(const std::string& id, const std::string& name, Date lastSeen) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto list = readLocked();
    auto it =
        std::find_if(list.begin(), list.end(), [&](const PairedDevice& d) { return d.id == id; });
    // Leaves before any write, so the observer is not called for an unknown id.
    if (it == list.end())
      return false;
    // Copied because erase_if invalidates `it`. The identity key and pairedAt carry over
    // unchanged.
    PairedDevice updated = *it;
    updated.name = name;
    updated.lastSeen = lastSeen;
    std::erase_if(list, [&](const PairedDevice& d) { return d.id == id; });
    list.push_back(updated);
    writeLocked(list);
  }
  changed();
  return true;
}

void PairedDeviceStore::setOnChange(std::function<void()> onChange) {
  std::lock_guard<std::mutex> guard(observerLock_);
  onChange_ = std::move(onChange);
}

// The observer is copied under its lock and called outside it, so it may call setOnChange()
// itself. One replaced at that moment can still run once more.
void PairedDeviceStore::changed() {
  std::function<void()> onChange;
  {
    std::lock_guard<std::mutex> guard(observerLock_);
    onChange = onChange_;
  }
  if (onChange)
    onChange();
}

// An empty stored value counts as absent. Storing the new identifier keeps it the same on later
// starts.
std::string loadHostID(DefaultsStore& defaults) {
  if (auto stored = defaults.getString("hostID"); stored && !stored->empty())
    return *stored;
  std::string id = Uuid::random().string();
  defaults.setString("hostID", id);
  return id;
}

}  // namespace tavlio
