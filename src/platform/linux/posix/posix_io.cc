/*
 * Puts files in place so that a reader of the final name sees complete contents. New data goes to
 * a temporary or staging file in the target folder, is written in full and fsynced, and only then
 * gets its real name through a rename or a hard link. Replacing overwrites the old name, while
 * creating and placing report or skip a name that is taken. The path overloads open the parent
 * folder and hand over to the descriptor versions, so that all name changes are relative to one
 * open folder.
 */
#include "platform/linux/posix/posix_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <vector>

namespace tavlio::posix {
namespace {

std::string tempPrefix(std::string_view name) {
  return std::string(name) + ".tmp-";
}

// Creates, writes and flushes a new temp file beside `name`; returns its name or an errno.
Result<std::string, int> writeTemp(int dirFd, const std::string& name, std::string_view data) {
  // Shared by all threads, so two writers in one process get different temp names even for the
  // same `name`.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int raw = -1;
  // Only a name collision is worth another try. Any other error ends the loop at once, and the
  // errno of the last openat is what gets returned, EEXIST after 16 collisions.
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = tempPrefix(name) + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
    raw = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0 && errno != EEXIST)
      break;
  }
  if (raw < 0)
    return unexpected(errno);
  Fd fd(raw);
  int error = 0;
  // The mode is 0600 whatever the umask.
  if (::fchmod(fd.get(), 0600) != 0)
    error = errno;
  if (error == 0)
    error = writeAll(fd.get(), data);
  if (error == 0 && ::fsync(fd.get()) != 0)
    error = errno;
  // Closed by hand because a delayed write error can surface here and the destructor would drop
  // it. An earlier error takes precedence, being the cause.
  int closed = fd.close();
  if (error == 0)
    error = closed;
  if (error != 0) {
    ::unlinkat(dirFd, temp.c_str(), 0);
    return unexpected(error);
  }
  return temp;
}

int syncFolder(int dirFd) {
  return ::fsync(dirFd) == 0 ? 0 : errno;
}

std::string baseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Copies `from` into `dirFd` under a new hidden name, flushed; returns that name or an errno.
Result<std::string, int> copyToStaging(const std::string& from, int dirFd) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0)
    return unexpected(errno);
  std::string staging;
  int out = -1;
  std::random_device random;
  for (int attempt = 0; attempt < 16 && out < 0; ++attempt) {
    char name[32];
    // The 16-character prefix, 8 hex digits and the terminator take 25 of the 32 bytes.
    snprintf(name, sizeof name, ".tavlio-partial-%08x", unsigned(random()));
    staging = name;
    out = ::openat(dirFd, staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   0600);
    if (out < 0 && errno != EEXIST)
      break;
  }
  if (out < 0)
    return unexpected(errno);
  Fd outFd(out);
  int error = 0;
  std::vector<char> buffer(1 << 20);
  while (error == 0) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0)
      break;
    // A read may return less than the buffer holds, so only the n bytes received are written. An
    // error here ends the loop through its condition.
    error = writeAll(out, buffer.data(), size_t(n));
  }
  if (error == 0 && ::fsync(out) != 0)
    error = errno;
  int closed = outFd.close();
  if (error == 0)
    error = closed;
  if (error != 0) {
    ::unlinkat(dirFd, staging.c_str(), 0);
    return unexpected(error);
  }
  return staging;
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0)
    ::close(fd_);
}

int Fd::close() {
  int fd = fd_;
  // Cleared before closing, so neither the destructor nor a second call closes a number that
  // another thread may have been given since.
  fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
    return errno;
  return 0;
}

int writeAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    // Without this a write that accepts nothing would make the loop spin forever.
    if (n == 0)
      return EIO;
    done += size_t(n);
  }
  return 0;
}

void removeAbandonedTempFiles(int dirFd, std::string_view name) {
  // closedir() also closes the descriptor it was given, so the stream gets a duplicate and the
  // caller keeps `dirFd`.
  int fd = ::dup(dirFd);
  if (fd < 0)
    return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  const std::string prefix = tempPrefix(name);
  while (dirent* entry = ::readdir(dir)) {
    std::string entryName = entry->d_name;
    if (entryName.rfind(prefix, 0) != 0)
      continue;
    // strtol stops at the dash after the pid: for "state.tmp-812-3" it yields 812. Signal 0 only
    // tests for existence, and a failure other than ESRCH, such as EPERM, still means that the
    // process exists. The pid > 0 test keeps kill() from addressing a process group.
    long pid = std::strtol(entryName.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH))
      continue;  // its writer may still be running
    ::unlinkat(dirFd, entryName.c_str(), 0);
  }
  ::closedir(dir);
}

int replaceFileAtomically(int dirFd, const std::string& name, std::string_view data) {
  auto temp = writeTemp(dirFd, name, data);
  if (!temp)
    return temp.error();
  if (::renameat(dirFd, temp->c_str(), dirFd, name.c_str()) != 0) {
    // Saved first, since unlinkat may overwrite errno.
    int error = errno;
    ::unlinkat(dirFd, temp->c_str(), 0);
    return error;
  }
  // The rename is an entry in the folder, so flushing the file alone would not make it survive a
  // power loss.
  return syncFolder(dirFd);
}

int replaceFileAtomically(const std::string& path, std::string_view data) {
  Fd dir(::open(parentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0)
    return errno;
  return replaceFileAtomically(dir.get(), baseName(path), data);
}

int createFileExclusively(int dirFd, const std::string& name, std::string_view data) {
  // Linking a finished temp file means `name` appears with its whole contents or not at all, which
  // opening `name` itself with O_EXCL could not give.
  auto temp = writeTemp(dirFd, name, data);
  if (!temp)
    return temp.error();
  // link() fails with EEXIST instead of replacing, unlike rename().
  int error = ::linkat(dirFd, temp->c_str(), dirFd, name.c_str(), 0) == 0 ? 0 : errno;
  ::unlinkat(dirFd, temp->c_str(), 0);
  if (error != 0)
    return error;
  return syncFolder(dirFd);
}

int createFileExclusively(const std::string& path, std::string_view data) {
  Fd dir(::open(parentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0)
    return errno;
  return createFileExclusively(dir.get(), baseName(path), data);
}

int moveNoReplace(int fromDir, const std::string& from, int toDir, const std::string& to) {
  if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  int error = errno;
  // A file system without no-replace rename: a hard link fails when the name is taken.
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
    return error;
  // EPERM is reported as EXDEV so that placeNoReplace falls back to copying, after which both
  // names are in one folder.
  if (::linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0)
    return errno == EPERM ? EXDEV : errno;  // some file systems refuse links across folders
  ::unlinkat(fromDir, from.c_str(), 0);
  return 0;
}

Result<std::string, int> placeNoReplace(const std::string& from,
                                        int toDir,
                                        const std::function<std::string(int)>& names) {
  int sourceDir = AT_FDCWD;
  std::string source = from;
  std::string staging;  // the copy in the folder, when `from` is on another file system
  // The result when names() runs out, or gives an empty name at once.
  Result<std::string, int> result = unexpected(EEXIST);
  for (int n = 1;;) {
    std::string name = names(n);
    if (name.empty())
      break;
    int error = moveNoReplace(sourceDir, source, toDir, name);
    if (error == 0) {
      result = name;
      break;
    }
    if (error == EEXIST) {
      ++n;
      continue;
    }
    // The copy is made at most once. The `continue` leaves n alone, so the name that failed with
    // EXDEV is tried again from the staging file, and a later EEXIST moves on without copying
    // again.
    if (error == EXDEV && staging.empty()) {
      // Across file systems: copy beside the target, flushed, then give it the name without
      // replacing anything, so no partial file ever carries that name.
      auto copied = copyToStaging(from, toDir);
      if (!copied) {
        result = unexpected(copied.error());
        break;
      }
      staging = copied.value();
      sourceDir = toDir;
      source = staging;
      continue;
    }
    result = unexpected(error);
    break;
  }
  if (!staging.empty()) {
    // Only a copy leaves a second file behind. The original is removed once the copy has its name;
    // otherwise the staging file goes and the original stays.
    if (result)
      ::unlink(from.c_str());
    else
      ::unlinkat(toDir, staging.c_str(), 0);
  }
  return result;
}

std::string parentFolder(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

}  // namespace tavlio::posix
