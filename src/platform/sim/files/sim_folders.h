// SimFolders: an in-memory file system behind Folders, for tests. Paths are plain strings; a
// folder exists once added or once something is created in it. Knobs: unreadable folders and
// files, items whose attributes can't be read, a disk that fills after N bytes, a failing read,
// failing moves. Thread-safe (one lock).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/folders.h"

namespace tavlio {

class SimFolders : public Folders {
 public:
  static constexpr const char* kIncomingFolder = "/private/incoming";
  static constexpr const char* kOutgoingFolder = "/private/outgoing";

  SimFolders(std::string home = "/home/user", std::string user = "user");

  // ---- building the tree ----
  void addFolder(const std::string& path, std::optional<double> modified = std::nullopt);
  void addFile(const std::string& path, Bytes data, std::optional<double> modified = std::nullopt);
  // An item that is neither a file nor a folder (a FIFO, socket or device node).
  void addSpecial(const std::string& path);
  void setStandardFolder(StandardFolder kind, std::optional<std::string> path);
  void setPackage(const std::string& path);
  void setDisplayName(const std::string& path, std::string name);
  // list() and openRead() fail with permission.
  void setUnreadable(const std::string& path);
  // The item is listed without attributes and info() has none.
  void setAttributesUnreadable(const std::string& path);
  // Writes fail with noSpace once this many more bytes were written in total.
  void setSpaceLeft(std::optional<int64_t> bytes);
  // Reads of this file fail after the first `chunks` reads.
  void failReadsAfter(const std::string& path, int chunks);
  // Every move fails with this error.
  void setMoveError(std::optional<FsError> error);
  // What incomingSpace() reports (nullopt: unknown); independent of setSpaceLeft.
  void setReportedSpace(std::optional<DiskSpace> space);

  // ---- inspection ----
  bool exists(const std::string& path) const;
  std::optional<Bytes> contents(const std::string& path) const;
  // Paths of the files directly inside `folder`, sorted.
  std::vector<std::string> filesIn(const std::string& folder) const;
  int openWriters() const;

  // ---- Folders ----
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
  friend class SimWritableFile;
  friend class SimReadableFile;
  struct Node {
    bool isFolder = false;
    bool special = false;
    Bytes data;
    std::optional<double> modified;
  };
  void addParentsLocked(const std::string& path);
  Result<void, FsError> appendLocked(const std::string& path, ByteView data);
  std::optional<ItemInfo> infoLocked(const std::string& path) const;

  mutable std::mutex lock_;
  std::string home_, user_;
  std::map<std::string, Node> nodes_;
  std::map<StandardFolder, std::optional<std::string>> standard_;
  std::set<std::string> packages_, unreadable_, noAttributes_;
  std::map<std::string, std::string> displayNames_;
  std::map<std::string, int> readFailures_;
  std::optional<int64_t> spaceLeft_;
  std::optional<FsError> moveError_;
  std::optional<DiskSpace> reportedSpace_;
  int openWriters_ = 0;
};

}  // namespace tavlio
