// JsonFileDefaultsStore: the per-user defaults as one JSON object in DIR/defaults.json.
//
// Stored form: each key maps to a JSON value whose type tells the value's type:
//   boolean  -> true / false
//   string   -> "text"
//   data     -> {"data": "<standard Base64 with padding>"}
// Any other JSON value is kept as it is (and written back unchanged) but reads as absent.
//
// The folder is made 0700 and the file 0600. Every write replaces the file atomically and
// durably (temp file in the same folder, fsync, rename, fsync of the folder), so a crash leaves
// either the old or the new file. A file that does not parse at load is renamed aside to
// defaults.json.unreadable-<UTC timestamp> and the store starts empty (one line on stderr).
// Values are held in memory; gets never touch the disk. Thread-safe (one mutex).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "platform/defaults_store.h"

namespace tavlio {

class JsonFileDefaultsStore : public DefaultsStore {
 public:
  static constexpr const char* kFileName = "defaults.json";

  // Creates `directory` (and missing parents) with mode 0700 if needed and loads the file.
  // Fails when the folder cannot be made or used, or the file exists but cannot be read.
  static Result<std::shared_ptr<JsonFileDefaultsStore>> open(const std::string& directory);
  ~JsonFileDefaultsStore() override;

  std::optional<bool> getBool(std::string_view key) override;
  std::optional<std::string> getString(std::string_view key) override;
  std::optional<Bytes> getData(std::string_view key) override;
  void setBool(std::string_view key, bool value) override;
  void setString(std::string_view key, std::string_view value) override;
  void setData(std::string_view key, ByteView value) override;
  void remove(std::string_view key) override;

  const std::string& path() const { return path_; }
  // The message of the last failed save, empty when the last save succeeded.
  std::string lastSaveError() const;

 private:
  struct Values;
  JsonFileDefaultsStore(std::string directory, int dirFd, std::unique_ptr<Values> values);
  void saveLocked();

  std::string directory_;
  std::string path_;
  int dirFd_;
  mutable std::mutex mutex_;
  std::unique_ptr<Values> values_;
  std::string lastSaveError_;
};

// $XDG_CONFIG_HOME/tavlio when XDG_CONFIG_HOME is an absolute path, else $HOME/.config/tavlio.
Result<std::string> defaultConfigDirectory();

// Creates `path` and any missing parents with mode 0700; an existing folder owned by this user
// loses its group and other permission bits. Shared with the control socket's folder.
Result<void> makePrivateDirectory(const std::string& path);

}  // namespace tavlio
