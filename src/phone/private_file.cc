/*
 * Reads, replaces and creates small files through POSIX calls. Both writing functions first make
 * sure that the parent folder exists, then leave the file itself to the posix helpers, whose
 * non-zero result is an errno value that is turned into error text. Reading tells a file that is
 * absent from one that could not be read.
 */
#include "phone/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/posix/posix_io.h"

namespace tavlio {
namespace {

// The default argument is evaluated at each call, so a caller relying on it must call this before
// anything else can change errno.
std::string errnoText(const std::string& what, const std::string& path, int error = errno) {
  return what + " " + path + ": " + std::strerror(error);
}

}  // namespace

std::string parentFolder(const std::string& path) {
  return posix::parentFolder(path);
}

FileContents readWholeFile(const std::string& path) {
  FileContents out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.status = errno == ENOENT ? ReadStatus::missing : ReadStatus::failed;
    out.error = errnoText("cannot open", path);
    return out;
  }
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      // Bytes read before the error stay in out.data, so a caller has to look at status first.
      out.status = ReadStatus::failed;
      out.error = errnoText("cannot read", path);
      ::close(fd);
      return out;
    }
    if (n == 0)
      break;
    out.data.append(buf, size_t(n));
  }
  ::close(fd);
  out.status = ReadStatus::ok;
  return out;
}

Result<void> makePrivateFolder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return {};
    return unexpected(path + " exists and is not a folder");
  }
  auto parent = parentFolder(path);
  // The recursion stops at the first folder that exists: for /a/b/c with only /a present, /a/b is
  // made before /a/b/c.
  if (parent != path && parent != "." && parent != "/") {
    if (auto made = makePrivateFolder(parent); !made)
      return made;
  }
  // Another process can create the folder between the stat and this mkdir; EEXIST then counts as
  // success.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return unexpected(errnoText("cannot create folder", path));
  return {};
}

Result<void> writeFileAtomically(const std::string& path, const std::string& data) {
  if (auto made = makePrivateFolder(parentFolder(path)); !made)
    return unexpected(made.error());
  if (int error = posix::replaceFileAtomically(path, data); error != 0)
    return unexpected(errnoText("cannot write", path, error));
  return {};
}

Result<bool> createFileExclusively(const std::string& path, const std::string& data) {
  if (auto made = makePrivateFolder(parentFolder(path)); !made)
    return unexpected(made.error());
  int error = posix::createFileExclusively(path, data);
  if (error == EEXIST)
    return false;
  if (error != 0)
    return unexpected(errnoText("cannot create", path, error));
  return true;
}

}  // namespace tavlio
