// FileKeychain: the keychain as one private file, "keychain.json", in a folder of its own
// (by default $XDG_DATA_HOME/tavlio, i.e. ~/.local/share/tavlio). The folder is created 0700
// (an existing one must be ours and not writable by others), the file is 0600, written atomically
// (a fresh temporary file in the same folder, fsync, rename, fsync of the folder). The file may
// hold the host identity that paired phones know, so what cannot be used is never silently
// replaced: one of this user's that others may read is made private (0600) and used; a symbolic
// link, a folder, one of another user, one too large, not valid JSON or of another shape, or one
// that cannot be opened or read makes lookups fail and writes refuse (the host then refuses to
// start, saying why); a fifo, socket or device, or a file with some damaged entries, is moved
// aside as keychain.json.unreadable-<time> before the next write replaces it (a damaged entry's
// own item reads as unreadable, not absent, and is not overwritten). Both are said on standard
// error. Values are never logged or printed. Thread-safe within one process.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/keychain.h"

namespace tavlio {

class FileKeychain : public Keychain {
 public:
  static constexpr const char* kFileName = "keychain.json";

  // The folder that holds the file; created (0700) on the first write.
  explicit FileKeychain(std::string directory);
  // $XDG_DATA_HOME/tavlio, else $HOME/.local/share/tavlio (home from the password database when
  // HOME is unset).
  static std::string defaultDirectory();

  Result<std::optional<Bytes>> lookup(std::string_view service, std::string_view account) override;
  bool remove(std::string_view service, std::string_view account) override;
  bool add(std::string_view service, std::string_view account, ByteView value) override;

  const std::string& directory() const { return directory_; }
  std::string filePath() const;

 private:
  std::mutex mutex_;
  std::string directory_;
};

}  // namespace tavlio
