// Small POSIX file helpers shared by the Linux realisations and the phone program: writing a
// whole buffer, replacing a small private file atomically, creating one without replacing, and
// moving a file under a free name. Plain functions on descriptors and paths; safe from any
// thread for distinct files. Errors are errno values (0 is success).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tavlio::posix {

// Owns a file descriptor and closes it when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; returns 0 or the errno of close (EINTR counts as closed, as on Linux it is).
  int close();

 private:
  int fd_;
};

// Writes all of `data` to `fd`, retrying after EINTR. Returns 0 or the errno of the failed write.
int writeAll(int fd, const void* data, size_t size);
inline int writeAll(int fd, std::string_view data) {
  return writeAll(fd, data.data(), data.size());
}

// The temporary files of the writes below are named "<name>.tmp-<pid>-<number>" beside `name`.
// Removes those in `dirFd` whose writer no longer runs (one killed between writing and renaming);
// the file `name` itself is always whole.
void removeAbandonedTempFiles(int dirFd, std::string_view name);

// Replaces `name` in the folder `dirFd` with `data`, mode 0600: a new temp file (O_EXCL, no
// symlink followed) is written, flushed (fsync), renamed over the old one and the folder flushed.
// On any failure the old file is untouched and the temp file removed. Returns 0 or an errno; a
// failed flush of the folder is reported although the new file is in place.
int replaceFileAtomically(int dirFd, const std::string& name, std::string_view data);
// The same for a path; its folder must exist.
int replaceFileAtomically(const std::string& path, std::string_view data);

// Creates `name` in `dirFd` with `data` (mode 0600, written and flushed first) only if no file of
// that name exists: returns EEXIST then and never replaces it; 0 on success, else an errno.
int createFileExclusively(int dirFd, const std::string& name, std::string_view data);
int createFileExclusively(const std::string& path, std::string_view data);

// rename(2) of `from` (relative to `fromDir`) to `to` (relative to `toDir`) that fails with
// EEXIST instead of replacing; a hard link and unlink where the file system offers no
// no-replace rename. Returns 0 or an errno; EXDEV when the two are on different file systems.
int moveNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to);

// Moves the file at `from` into the folder `toDir` under the first free name of names(1),
// names(2), ... (an empty name ends the search with EEXIST), never replacing a file. Across file
// systems the file is first copied beside its target under a hidden name and flushed, so no
// partial file ever carries a visible name; the original goes once the copy has its name.
// Returns the name used or an errno.
Result<std::string, int> placeNoReplace(const std::string& from,
                                        int toDir,
                                        const std::function<std::string(int)>& names);

// The folder part of `path`: "a/b" → "a", "/a" → "/", "a" → ".".
std::string parentFolder(const std::string& path);

}  // namespace tavlio::posix
