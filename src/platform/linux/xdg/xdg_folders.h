// XdgFolders: Folders on a Linux desktop. Standard folders come from the XDG user directories
// (Videos stands for Movies); incoming and outgoing files live in a private folder of this user
// ($XDG_CACHE_HOME/tavlio, 0700, on the same disk as the home folder so moves into Downloads
// stay renames; a private mkdtemp folder when that can't be had, as a whole or for its incoming or
// outgoing part), emptied at creation. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/folders.h"

namespace tavlio {

struct XdgFoldersOptions {
  std::optional<std::string> home;         // default: $HOME, else the password database
  std::optional<std::string> configHome;   // default: $XDG_CONFIG_HOME, else home/.config
  std::optional<std::string> privateRoot;  // default: $XDG_CACHE_HOME (or home/.cache) + /tavlio
  std::optional<std::string> tempRoot;     // where the fallback goes; default: $TMPDIR, else /tmp
};

class XdgFolders : public Folders {
 public:
  // Falls back to a private mkdtemp folder when the usual one can't be made, and then says why
  // in fallbackNote(). nullptr only when no private folder at all could be made.
  static std::shared_ptr<XdgFolders> create(XdgFoldersOptions options = {});
  ~XdgFolders() override;

  const std::string& incomingFolder() const { return incoming_; }
  const std::string& outgoingFolder() const { return outgoing_; }
  // Empty, or one line saying which private folder could not be made and which is used instead.
  const std::string& fallbackNote() const { return fallbackNote_; }

  std::optional<std::string> standardFolder(StandardFolder kind) override;
  std::string homeFolder() override { return home_; }
  std::string userName() override { return user_; }
  std::string displayName(const std::string& path) override;
  std::optional<ItemInfo> info(const std::string& path) override;
  Result<std::vector<DirectoryItem>, FsError> list(const std::string& path) override;
  Result<std::unique_ptr<ReadableFile>, FsError> openRead(const std::string& path) override;
  Result<CreatedFile, FsError> createIncoming(const std::string& name) override;
  Result<std::string, FsError> writeOutgoing(const std::string& name, ByteView data) override;
  std::optional<DiskSpace> incomingSpace() override;
  Result<std::string, FsError> placeInFolder(
      const std::string& from,
      const std::string& parent,
      const std::string& folderName,
      const std::function<std::string(int n)>& names) override;
  Result<void, FsError> remove(const std::string& path) override;

 private:
  XdgFolders() = default;
  // Makes root/incoming and root/outgoing and opens them; false (with errno) on failure.
  bool usePrivateRoot(const std::string& root);

  std::string home_, user_, configHome_, fallbackNote_;
  std::string incoming_, outgoing_;
  int incomingFd_ = -1, outgoingFd_ = -1;
};

}  // namespace tavlio
