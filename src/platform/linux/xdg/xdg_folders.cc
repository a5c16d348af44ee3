#include "platform/linux/xdg/xdg_folders.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/linux/posix/posix_io.h"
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
  if (lstat(path.c_str(), &st) != 0)
    return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
    errno = S_ISDIR(st.st_mode) ? EPERM : ENOTDIR;
    return false;
  }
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
  info.isSpecial = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
  if (S_ISREG(st.st_mode))
    info.size = int64_t(st.st_size);
  info.modified = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
  return info;
}

// The attributes of an item whose target can't be reached: a link that leads nowhere (dangling,
// or a loop) is special; anything else has no attributes.
std::optional<ItemInfo> unreachableInfo(int dirFd, const char* path, const std::string& name) {
  struct stat st {};
  if (fstatat(dirFd, path, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
    return std::nullopt;
  ItemInfo info;
  info.isHidden = name.starts_with('.');
  info.isSpecial = true;
  return info;
}

std::string describeErrno(int error) {
  char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
}

// Closes a descriptor when it goes.
struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0)
      close(fd);
  }
};

}  // namespace

bool XdgFolders::usePrivateRoot(const std::string& root) {
  incoming_ = root + "/incoming";
  outgoing_ = root + "/outgoing";
  if (makePrivateFolder(incoming_) && makePrivateFolder(outgoing_)) {
    incomingFd_ = openFolder(incoming_);
    outgoingFd_ = openFolder(outgoing_);
    if (incomingFd_ >= 0 && outgoingFd_ >= 0)
      return true;
  }
  int error = errno;
  for (int* fd : {&incomingFd_, &outgoingFd_}) {
    if (*fd >= 0)
      close(*fd);
    *fd = -1;
  }
  errno = error;
  return false;
}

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
  bool usable = makeTree(parentOf(root), 0700) && makePrivateFolder(root) &&
                folders->usePrivateRoot(root);
  if (!usable) {
    // The usual folder (or its incoming or outgoing part) is taken by something else: a file, a
    // link, another user's folder. A fresh private folder of this run stands in for it.
    std::string why = describeErrno(errno);
    std::string pattern = options.tempRoot.value_or(envOr("TMPDIR", "/tmp")) + "/tavlio-XXXXXX";
    if (!mkdtemp(pattern.data()) || !folders->usePrivateRoot(pattern))
      return nullptr;
    folders->fallbackNote_ = "the private folder for files can't be made in " + root + " (" +
                             why + "); using " + pattern + " for this run";
  }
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
    return unreachableInfo(AT_FDCWD, path.c_str(), lastComponent(path));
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
    else
      item.info = unreachableInfo(dirfd(dir), name.c_str(), name);
    items.push_back(std::move(item));
  }
  closedir(dir);
  return items;
}

Result<std::unique_ptr<ReadableFile>, FsError> XdgFolders::openRead(const std::string& path) {
  // A link the user keeps in a folder is followed on purpose: resolved first, then the target is
  // checked before it is opened, and opened so that nothing can block or take a terminal.
  char* resolvedText = realpath(path.c_str(), nullptr);
  if (!resolvedText)
    return unexpected(errno == ELOOP ? FsError::notRegular : fsErrorFromErrno(errno));
  std::string resolved = resolvedText;
  free(resolvedText);
  struct stat before {};
  if (lstat(resolved.c_str(), &before) != 0)
    return unexpected(fsErrorFromErrno(errno));
  if (S_ISDIR(before.st_mode))
    return unexpected(FsError::isDirectory);
  // A FIFO would block the read until someone writes to it; a device may act on being opened.
  if (!S_ISREG(before.st_mode))
    return unexpected(FsError::notRegular);
  int fd = open(resolved.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return unexpected(errno == ELOOP ? FsError::notRegular : fsErrorFromErrno(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    return unexpected(fsErrorFromErrno(error));
  }
  // Swapped for something else since it was looked at: refused all the same.
  if (!S_ISREG(st.st_mode) || st.st_dev != before.st_dev || st.st_ino != before.st_ino) {
    close(fd);
    return unexpected(S_ISDIR(st.st_mode) ? FsError::isDirectory : FsError::notRegular);
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int error = errno;
    close(fd);
    return unexpected(fsErrorFromErrno(error));
  }
  return makePosixReadable(fd, int64_t(st.st_size));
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

std::optional<DiskSpace> XdgFolders::incomingSpace() {
  struct statvfs st {};
  if (fstatvfs(incomingFd_, &st) != 0)
    return std::nullopt;
  return DiskSpace{int64_t(st.f_bavail) * int64_t(st.f_frsize),
                   int64_t(st.f_blocks) * int64_t(st.f_frsize)};
}

Result<std::string, FsError> XdgFolders::placeInFolder(
    const std::string& from,
    const std::string& parent,
    const std::string& folderName,
    const std::function<std::string(int n)>& names) {
  if (!isSingleComponent(folderName))
    return unexpected(FsError::permission);
  // The parent (Downloads) is the user's own choice and may itself be a link; the folder made in
  // it is used only through a handle that was opened without following a link.
  if (!makeTree(parent, 0777))
    return unexpected(fsErrorFromErrno(errno ? errno : ENOTDIR));
  FdGuard parentFd{open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (parentFd.fd < 0)
    return unexpected(fsErrorFromErrno(errno));
  if (mkdirat(parentFd.fd, folderName.c_str(), 0777) != 0 && errno != EEXIST)
    return unexpected(fsErrorFromErrno(errno));
  FdGuard folder{openat(parentFd.fd, folderName.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (folder.fd < 0)
    return unexpected(errno == ELOOP || errno == ENOTDIR ? FsError::permission
                                                         : fsErrorFromErrno(errno));
  struct stat st {};
  if (fstat(folder.fd, &st) != 0)
    return unexpected(fsErrorFromErrno(errno));
  if (st.st_uid != getuid())
    return unexpected(FsError::permission);

  bool unsafeName = false;
  auto placed = posix::placeNoReplace(from, folder.fd, [&](int n) {
    std::string name = names(n);
    if (!name.empty() && !isSingleComponent(name)) {
      unsafeName = true;
      return std::string();
    }
    return name;
  });
  if (unsafeName)
    return unexpected(FsError::permission);
  if (!placed)
    return unexpected(fsErrorFromErrno(placed.error()));
  return placed.value();
}

Result<void, FsError> XdgFolders::remove(const std::string& path) {
  if (unlink(path.c_str()) != 0)
    return unexpected(fsErrorFromErrno(errno));
  return {};
}

}  // namespace tavlio
