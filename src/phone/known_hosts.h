// KnownHosts: the phone's pins, host ID -> host identity key, kept in a JSON file (0600) next to
// the identity. A host is pinned after its first successful authorization; a later hello from
// that host ID with another key must be refused. Not synchronised: use from one queue.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/bytes.h"
#include "base/result.h"

namespace tavlio {

class KnownHosts {
 public:
  enum class Check { unknown, matches, keyChanged };

  // Reads the pins at `path`; a missing file is an empty list, a damaged one an error (pins are
  // never dropped silently).
  static Result<KnownHosts> load(const std::string& path);
  // An in-memory list that save() never writes (tests, one-off use).
  static KnownHosts inMemory() { return KnownHosts(std::string()); }

  Check check(const std::string& hostID, ByteView identityKey) const;
  std::optional<Bytes> find(const std::string& hostID) const;
  // The pin named by its host ID, else the one pin with that host name: (host ID, key).
  std::optional<std::pair<std::string, Bytes>> lookup(const std::string& idOrName) const;
  // Records the pin and writes the file. An existing pin with another key is not replaced.
  Result<void> pin(const std::string& hostID, ByteView identityKey, const std::string& hostName);
  const std::string& path() const { return path_; }
  size_t size() const { return hosts_.size(); }

 private:
  struct Entry {
    Bytes identityKey;
    std::string hostName;
  };
  explicit KnownHosts(std::string path) : path_(std::move(path)) {}
  std::string serialize() const;

  std::string path_;
  std::map<std::string, Entry> hosts_;
};

// known_hosts.json in the folder of the identity file.
std::string knownHostsPathFor(const std::string& identityPath);

}  // namespace tavlio
