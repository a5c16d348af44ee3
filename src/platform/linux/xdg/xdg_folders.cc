#include "platform/linux/xdg/xdg_folders.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "platform/linux/xdg/posix_files.h"
#include "platform/linux/xdg/xdg_user_dirs.h"

namespace tavlio {
namespace {

std::string envOr(const char* name, const std::string& fallback) {
  const char* value = getenv(name);
  return value && value[0] == '/' ? std::string(value) : fallback;
}

std::optional<passwd> passwordEntry(std::vector<char>& buffer) {
  passwd entry{};
  passwd* found = nullptr;
  buffer.resize(16384);
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return entry;
}

bool isSingleComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string lastComponent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// Makes `path` (and missing parents) with `mode`; success when it exists as a folder.
bool makeTree(const std::string& path, mode_t mode) {
  std::string partial;
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    partial = path.substr(0, slash);
    if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST)
      return false;
    if (slash == std::string::npos)
      break;
    start = slash + 1;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder only this user can enter: made 0700 if missing, refused when it is a link or owned by
// someone else, tightened to 0700 otherwise.
bool makePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
    return false;
  return (st.st_mode & 0777) == 0700 || chmod(path.c_str(), 0700) == 0;
}

// Removes the files left in a private folder by an earlier run.
void removeLeftovers(int dirFd) {
  int fd = dup(dirFd);
  if (fd < 0)
    return;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names)
    unlinkat(dirFd, name.c_str(), 0);
}

int openFolder(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

ItemInfo infoFromStat(const struct stat& st, const std::string& name) {
  ItemInfo info;
  info.isDirectory = S_ISDIR(st.st_mode);
  info.isHidden = name.starts_with('.');
  if (S_ISREG(st.st_mode))
    info.size = int64_t(st.st_size);
  info.modified = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
  return info;
}

}  // namespace

std::shared_ptr<XdgFolders> XdgFolders::create(XdgFoldersOptions options) {
  auto folders = std::shared_ptr<XdgFolders>(new XdgFolders());
  std::vector<char> buffer;
  std::optional<passwd> entry = passwordEntry(buffer);
  folders->home_ = options.home.value_or(envOr("HOME", entry ? entry->pw_dir : "/"));
  const char* user = getenv("USER");
  folders->user_ = entry ? entry->pw_name : (user ? user : lastComponent(folders->home_));
  folders->configHome_ =
      options.configHome.value_or(envOr("XDG_CONFIG_HOME", folders->home_ + "/.config"));

  std::string root =
      options.privateRoot.value_or(envOr("XDG_CACHE_HOME", folders->home_ + "/.cache") + "/tavlio");
  bool usable = makeTree(parentOf(root), 0700) && makePrivateFolder(root);
  if (!usable) {
    std::string pattern = "/tmp/tavlio-XXXXXX";
    if (!mkdtemp(pattern.data()))
      return nullptr;
    root = pattern;
  }
  folders->incoming_ = root + "/incoming";
  folders->outgoing_ = root + "/outgoing";
  if (!makePrivateFolder(folders->incoming_) || !makePrivateFolder(folders->outgoing_))
    return nullptr;
  folders->incomingFd_ = openFolder(folders->incoming_);
  folders->outgoingFd_ = openFolder(folders->outgoing_);
  if (folders->incomingFd_ < 0 || folders->outgoingFd_ < 0)
    return nullptr;
  removeLeftovers(folders->incomingFd_);
  removeLeftovers(folders->outgoingFd_);
  return folders;
}

XdgFolders::~XdgFolders() {
  if (incomingFd_ >= 0)
    close(incomingFd_);
  if (outgoingFd_ >= 0)
    close(outgoingFd_);
}

std::optional<std::string> XdgFolders::standardFolder(StandardFolder kind) {
  static constexpr std::pair<const char*, const char*> kKeys[] = {
      {"XDG_DESKTOP_DIR", "Desktop"},    {"XDG_DOCUMENTS_DIR", "Documents"},
      {"XDG_DOWNLOAD_DIR", "Downloads"}, {"XDG_PICTURES_DIR", "Pictures"},
      {"XDG_VIDEOS_DIR", "Videos"},
  };
  auto [key, fallbackName] = kKeys[int(kind)];
  // Read each time: the user may move a folder while the host runs.
  std::ifstream file(configHome_ + "/user-dirs.dirs");
  std::stringstream text;
  text << file.rdbuf();
  auto dirs = parseUserDirs(text.str(), home_);
  std::string path = home_ + "/" + fallbackName;
  if (auto it = dirs.find(key); it != dirs.end()) {
    // A folder set to the home folder itself means the user turned it off.
    if (it->second == home_)
      return std::nullopt;
    path = it->second;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::nullopt;
  return path;
}

std::string XdgFolders::displayName(const std::string& path) {
  if (path == "/")
    return "/";
  std::string name = lastComponent(path);
  return name.empty() ? path : name;
}

std::optional<ItemInfo> XdgFolders::info(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return std::nullopt;
  return infoFromStat(st, lastComponent(path));
}

Result<std::vector<DirectoryItem>, FsError> XdgFolders::list(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return unexpected(fsErrorFromErrno(errno));
  DIR* dir = fdopendir(fd);
  if (!dir) {
    int error = errno;
    close(fd);
    return unexpected(fsErrorFromErrno(error));
  }
  std::vector<DirectoryItem> items;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    DirectoryItem item{name, std::nullopt};
    struct stat st {};
    if (fstatat(dirfd(dir), name.c_str(), &st, 0) == 0)
      item.info = infoFromStat(st, name);
    items.push_back(std::move(item));
  }
  closedir(dir);
  return items;
}

Result<std::unique_ptr<ReadableFile>, FsError> XdgFolders::openRead(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return unexpected(fsErrorFromErrno(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    return unexpected(fsErrorFromErrno(error));
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    return unexpected(FsError::isDirectory);
  }
  std::optional<int64_t> size;
  if (S_ISREG(st.st_mode))
    size = int64_t(st.st_size);
  return makePosixReadable(fd, size);
}

Result<CreatedFile, FsError> XdgFolders::createIncoming(const std::string& name) {
  if (!isSingleComponent(name))
    return unexpected(FsError::permission);
  int fd =
      openat(incomingFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return unexpected(fsErrorFromErrno(errno));
  return CreatedFile{incoming_ + "/" + name, makePosixWritable(fd)};
}

Result<std::string, FsError> XdgFolders::writeOutgoing(const std::string& name, ByteView data) {
  if (!isSingleComponent(name))
    return unexpected(FsError::permission);
  int fd =
      openat(outgoingFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0)
    return unexpected(fsErrorFromErrno(errno));
  auto written = writeAll(fd, data);
  close(fd);
  if (!written.ok()) {
    unlinkat(outgoingFd_, name.c_str(), 0);
    return unexpected(written.error());
  }
  return outgoing_ + "/" + name;
}

Result<void, FsError> XdgFolders::makeFolders(const std::string& path) {
  if (!makeTree(path, 0777))
    return unexpected(fsErrorFromErrno(errno ? errno : EEXIST));
  return {};
}

Result<void, FsError> XdgFolders::moveNoReplace(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return {};
  int error = errno;
  if (error == EXDEV)
    return copyNoReplace(from, to);
  if (error != EINVAL && error != ENOSYS)
    return unexpected(fsErrorFromErrno(error));
  // The file system has no no-replace rename: a hard link fails when the name is taken.
  if (link(from.c_str(), to.c_str()) != 0) {
    error = errno;
    if (error == EXDEV || error == EPERM)
      return copyNoReplace(from, to);
    return unexpected(fsErrorFromErrno(error));
  }
  unlink(from.c_str());
  return {};
}

// Across file systems: copy into a hidden file beside the target, flush it, then give it the
// final name without replacing anything, so no partial file ever carries that name.
Result<void, FsError> XdgFolders::copyNoReplace(const std::string& from, const std::string& to) {
  struct stat st {};
  if (lstat(to.c_str(), &st) == 0)
    return unexpected(FsError::exists);
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    return unexpected(fsErrorFromErrno(errno));
  std::string folder = parentOf(to);
  std::string staging;
  int out = -1;
  std::random_device random;
  for (int attempt = 0; attempt < 16 && out < 0; ++attempt) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, "%08x", unsigned(random()));
    staging = folder + "/.tavlio-partial-" + suffix;
    out = open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0 && errno != EEXIST)
      break;
  }
  if (out < 0) {
    int error = errno;
    close(in);
    return unexpected(fsErrorFromErrno(error));
  }
  Result<void, FsError> result;
  Bytes buffer(1 << 20);
  while (result.ok()) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      result = unexpected(fsErrorFromErrno(errno));
      break;
    }
    if (n == 0)
      break;
    result = writeAll(out, ByteView(buffer.data(), size_t(n)));
  }
  close(in);
  if (result.ok() && fsync(out) != 0)
    result = unexpected(fsErrorFromErrno(errno));
  close(out);
  if (result.ok()) {
    if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      int error = errno;
      if ((error == EINVAL || error == ENOSYS) && link(staging.c_str(), to.c_str()) == 0)
        error = 0;
      else if (error == EINVAL || error == ENOSYS)
        error = errno;
      if (error != 0)
        result = unexpected(fsErrorFromErrno(error));
    }
  }
  unlink(staging.c_str());
  if (result.ok())
    unlink(from.c_str());
  return result;
}

Result<void, FsError> XdgFolders::remove(const std::string& path) {
  if (unlink(path.c_str()) != 0)
    return unexpected(fsErrorFromErrno(errno));
  return {};
}

}  // namespace tavlio
