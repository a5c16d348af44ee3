/*
 * Keeps host keys in a map from host ID to key and name, and turns that map into JSON and back.
 * load() accepts a file whole or not at all. check() compares a key with the pin, and pin() relies
 * on it to refuse a different key before changing the map and rewriting the file. lookup() and
 * find() hand out copies of the stored key.
 */
#include "phone/known_hosts.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "phone/private_file.h"

namespace tavlio {
namespace {
using nlohmann::json;
}

Result<KnownHosts> KnownHosts::load(const std::string& path) {
  KnownHosts hosts(path);
  auto file = readWholeFile(path);
  if (file.status == ReadStatus::missing)
    return hosts;
  if (file.status == ReadStatus::failed)
    return unexpected(file.error);
  auto damaged = [&](const std::string& why) {
    return unexpected("known-hosts file " + path + " is damaged (" + why +
                      "); fix or remove it to forget the pinned hosts");
  };
  // With exceptions off, a syntax error gives a discarded value, so bad JSON ends in the same
  // error Result as a bad entry.
  json doc = json::parse(file.data, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object())
    return damaged("not a JSON object");
  auto list = doc.find("hosts");
  if (list == doc.end() || !list->is_object())
    return damaged("\"hosts\" is missing");
  for (auto it = list->begin(); it != list->end(); ++it) {
    const json& entry = it.value();
    if (!entry.is_object())
      return damaged("entry " + it.key() + " is not an object");
    auto key = entry.find("identityKey");
    if (key == entry.end() || !key->is_string())
      return damaged("entry " + it.key() + " has no identityKey");
    auto raw = base64Decode(key->get<std::string>());
    if (!raw || raw->size() != 32)
      return damaged("entry " + it.key() + " has an invalid identityKey");
    std::string name;
    // The name is optional: if it is absent or not a string, the pin loads with an empty name.
    if (auto n = entry.find("hostName"); n != entry.end() && n->is_string())
      name = n->get<std::string>();
    hosts.hosts_[it.key()] = Entry{std::move(*raw), std::move(name)};
  }
  return hosts;
}

KnownHosts::Check KnownHosts::check(const std::string& hostID, ByteView identityKey) const {
  auto it = hosts_.find(hostID);
  if (it == hosts_.end())
    return Check::unknown;
  const Bytes& pinned = it->second.identityKey;
  // Sizes are compared first because this form of std::equal reads as many bytes from identityKey
  // as pinned holds.
  bool same = pinned.size() == identityKey.size() &&
              std::equal(pinned.begin(), pinned.end(), identityKey.begin());
  return same ? Check::matches : Check::keyChanged;
}

std::optional<std::pair<std::string, Bytes>> KnownHosts::lookup(
    const std::string& idOrName) const {
  // An exact ID wins, even if another host has that text as its name.
  if (auto it = hosts_.find(idOrName); it != hosts_.end())
    return std::make_pair(it->first, it->second.identityKey);
  std::optional<std::pair<std::string, Bytes>> found;
  for (const auto& [id, entry] : hosts_) {
    if (entry.hostName != idOrName)
      continue;
    // With IDs "a" and "b" both named "studio", "studio" finds "a", then meets "b" and returns
    // nothing; "b" still works as an ID.
    if (found)
      return std::nullopt;  // two hosts of that name: the ID must say which
    found = std::make_pair(id, entry.identityKey);
  }
  return found;
}

std::optional<Bytes> KnownHosts::find(const std::string& hostID) const {
  auto it = hosts_.find(hostID);
  if (it == hosts_.end())
    return std::nullopt;
  return it->second.identityKey;
}

Result<void> KnownHosts::pin(const std::string& hostID,
                             ByteView identityKey,
                             const std::string& hostName) {
  switch (check(hostID, identityKey)) {
    case Check::keyChanged:
      return unexpected("host " + hostID + " is pinned to another key");
    case Check::matches:
      // Same key and name need no write; a new name goes on to rewrite the entry. The [] can't
      // insert here, since check() has just found the ID.
      if (hosts_[hostID].hostName == hostName)
        return {};
      break;
    case Check::unknown:
      break;
  }
  // Copied before the change so that a failed write can put the map back, keeping memory from
  // holding a pin the caller was told failed.
  auto previous = hosts_;
  hosts_[hostID] = Entry{Bytes(identityKey.begin(), identityKey.end()), hostName};
  if (path_.empty())
    return {};
  auto written = writeFileAtomically(path_, serialize());
  if (!written) {
    hosts_ = std::move(previous);
    return written;
  }
  return {};
}

std::string KnownHosts::serialize() const {
  json list = json::object();
  for (const auto& [id, entry] : hosts_)
    list[id] = {{"identityKey", base64Encode(entry.identityKey)}, {"hostName", entry.hostName}};
  json doc = {{"hosts", list}};
  // The replace handler turns invalid UTF-8 in an ID or name into U+FFFD, where the default
  // handler would make dump() throw.
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string knownHostsPathFor(const std::string& identityPath) {
  return parentFolder(identityPath) + "/known_hosts.json";
}

}  // namespace tavlio
