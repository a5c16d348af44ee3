#include "phone/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tavlio {
namespace {

std::string errnoText(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

void syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Writes a new temp file next to `path`; returns its name.
Result<std::string> writeTemp(const std::string& path, const std::string& data) {
  auto folder = parentFolder(path);
  if (auto made = makePrivateFolder(folder); !made)
    return unexpected(made.error());
  std::string pattern = path + ".tmp-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());  // mode 0600
  if (fd < 0)
    return unexpected(errnoText("cannot create a file next to", path));
  std::string tmp(name.data());
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  std::string error = ok ? std::string() : errnoText("cannot write", tmp);
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errnoText("cannot write", tmp);
  }
  if (!ok) {
    ::unlink(tmp.c_str());
    return unexpected(error);
  }
  return tmp;
}

}  // namespace

std::string parentFolder(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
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
  if (parent != path && parent != "." && parent != "/") {
    if (auto made = makePrivateFolder(parent); !made)
      return made;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return unexpected(errnoText("cannot create folder", path));
  return {};
}

Result<void> writeFileAtomically(const std::string& path, const std::string& data) {
  auto tmp = writeTemp(path, data);
  if (!tmp)
    return unexpected(tmp.error());
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    auto error = errnoText("cannot replace", path);
    ::unlink(tmp->c_str());
    return unexpected(error);
  }
  syncFolder(parentFolder(path));
  return {};
}

Result<bool> createFileExclusively(const std::string& path, const std::string& data) {
  auto tmp = writeTemp(path, data);
  if (!tmp)
    return unexpected(tmp.error());
  // link() fails with EEXIST instead of replacing, unlike rename().
  int rc = ::link(tmp->c_str(), path.c_str());
  int err = errno;
  ::unlink(tmp->c_str());
  if (rc != 0) {
    if (err == EEXIST)
      return false;
    errno = err;
    return unexpected(errnoText("cannot create", path));
  }
  syncFolder(parentFolder(path));
  return true;
}

}  // namespace tavlio
