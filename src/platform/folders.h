// Folders: the user's standard folders and the file-system access the files feature needs
// (listing, reading, receiving into private temporary files, placing files without replacing).
// Thread-safe: used from the session server's queue and the folder-listing queue at once. Paths
// are absolute UTF-8 strings; open files belong to whoever holds them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace tavlio {

enum class StandardFolder { desktop, documents, downloads, pictures, movies };

enum class FsError {
  notFound,
  exists,  // the target name is taken (exclusive create, no-replace move)
  permission,
  noSpace,  // the disk or the quota is full
  isDirectory,
  notRegular,  // neither a regular file nor a folder: a FIFO, socket or device node, or a link loop
  io,          // any other failure
};

struct ItemInfo {
  bool isDirectory = false;
  bool isPackage = false;  // a folder shown as one item (an application bundle)
  bool isHidden = false;
  // Neither a regular file nor a folder (a FIFO, socket or device node), or a link that leads
  // nowhere (dangling, a loop): nothing that can be listed as a file or sent.
  bool isSpecial = false;
  std::optional<int64_t> size;
  std::optional<double> modified;  // seconds since 1970-01-01 UTC
};

struct DirectoryItem {
  std::string name;
  std::optional<ItemInfo> info;  // absent when the item's attributes could not be read
};

// A file open for reading; used from one thread at a time.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // The size at opening; nullopt when unknown.
  virtual std::optional<int64_t> size() const = 0;
  // Up to `max` bytes; empty at end of file; an error on a failed read.
  virtual Result<Bytes, FsError> read(size_t max) = 0;
  // The same into the caller's buffer (no fresh, zero-filled one per read): the byte count, 0 at
  // end of file.
  virtual Result<size_t, FsError> readInto(uint8_t* out, size_t max) {
    auto bytes = read(max);
    if (!bytes.ok())
      return unexpected(bytes.error());
    std::copy(bytes.value().begin(), bytes.value().end(), out);
    return bytes.value().size();
  }
};

// A file open for writing; used from one thread at a time.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual Result<void, FsError> write(ByteView data) = 0;
  // Flushes to the disk and closes; later writes fail. Idempotent.
  virtual Result<void, FsError> close() = 0;
};

struct DiskSpace {
  int64_t available = 0;  // bytes this user may still write
  int64_t total = 0;
};

struct CreatedFile {
  std::string path;
  std::unique_ptr<WritableFile> file;
};

class Folders {
 public:
  virtual ~Folders() = default;

  // The user's folder of that kind, when the system has one and it exists.
  virtual std::optional<std::string> standardFolder(StandardFolder kind) = 0;
  virtual std::string homeFolder() = 0;
  // The user's short login name.
  virtual std::string userName() = 0;
  // The name the file manager shows for the item at `path`.
  virtual std::string displayName(const std::string& path) = 0;
  // The largest file name the file system takes, in bytes.
  virtual size_t maxNameBytes() { return 255; }

  // Attributes of the item at `path` (symbolic links followed); nullopt when there is none.
  virtual std::optional<ItemInfo> info(const std::string& path) = 0;
  // The items of a folder, in no particular order.
  virtual Result<std::vector<DirectoryItem>, FsError> list(const std::string& path) = 0;
  // Opens a regular file for reading, never blocking on what it opens: a link is followed to its
  // target, and anything that is not a regular file there (a FIFO, socket or device node, a link
  // loop) fails with notRegular (isDirectory for a folder) without being opened for use.
  virtual Result<std::unique_ptr<ReadableFile>, FsError> openRead(const std::string& path) = 0;

  // Creates `name` exclusively (0600, never through a link) in the private folder for incoming
  // files, which only this user can enter and which is emptied when the program starts.
  virtual Result<CreatedFile, FsError> createIncoming(const std::string& name) = 0;
  // Writes `data` to a new file `name` in the private folder for outgoing files; exists when
  // the name is taken.
  virtual Result<std::string, FsError> writeOutgoing(const std::string& name, ByteView data) = 0;

  // Free space on the disk of the private folder for incoming files; nullopt when unknown.
  virtual std::optional<DiskSpace> incomingSpace() { return std::nullopt; }

  // Moves the file `from` into the folder `folderName` inside `parent` (made, with `parent`, when
  // missing), under the first of names(1), names(2), ... that is free, never replacing anything;
  // names(n) returns "" when there are no more. The folder is refused (permission) when it is a
  // link or not this user's, and it is used through one open handle, so a link planted there
  // meanwhile redirects nothing. The name used; exists when every name was taken.
  virtual Result<std::string, FsError> placeInFolder(
      const std::string& from,
      const std::string& parent,
      const std::string& folderName,
      const std::function<std::string(int n)>& names) = 0;
  virtual Result<void, FsError> remove(const std::string& path) = 0;
};

}  // namespace tavlio
