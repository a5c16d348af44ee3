#include "platform/linux/keychain/file_keychain.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "base/base64.h"
#include "platform/linux/posix/posix_io.h"

namespace tavlio {
namespace {

using Items = std::map<std::pair<std::string, std::string>, Bytes>;

constexpr size_t kMaxFileSize = 1 << 20;

void wipe(std::string& s) {
  explicit_bzero(s.data(), s.size());
  s.clear();
}
void wipe(Bytes& b) {
  if (!b.empty())  // an empty vector's data() may be null, which explicit_bzero must not get
    explicit_bzero(b.data(), b.size());
  b.clear();
}

using posix::Fd;

// Creates `path` and any missing parents, each 0700. An existing folder must be ours and not
// writable by others (who could swap the file); its mode is otherwise left as the user set it,
// since the file itself is private.
bool ensurePrivateDirectory(const std::string& path) {
  if (path.empty())
    return false;
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string parent = path.substr(0, at);
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
      return false;
  }
  if (::mkdir(path.c_str(), 0700) == 0) {
    // Exactly 0700 whatever the umask.
    return ::chmod(path.c_str(), 0700) == 0;
  }
  if (errno != EEXIST)
    return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 022) == 0;
}

// What reading the file found. `unreadable`: the file may hold items but cannot be read now, so
// nothing may replace it. `damaged`: part of it (or all of it, when it is not a regular file)
// cannot be used; `items` has what could be read, the file is kept aside before anything
// replaces it, and the items named by the unusable entries are in `unreadableItems`: they exist
// but cannot be read, so they are not "absent" either.
struct ReadOutcome {
  Items items;
  std::string unreadable;
  std::string damaged;
  std::set<std::pair<std::string, std::string>> unreadableItems;
};

std::string errnoText(int err) {
  return ::strerror(err);
}

ReadOutcome readItems(const std::string& file) {
  ReadOutcome out;
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT)
      return out;
    out.unreadable = errno == ELOOP ? "it is a symbolic link, which is not followed; put the file "
                                      "itself in its place"
                                    : errnoText(errno);
    return out;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    out.unreadable = errnoText(errno);
    return out;
  }
  if (S_ISDIR(st.st_mode)) {
    out.unreadable = "it is a folder; move it away";
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.damaged = "it is not a regular file";
    return out;
  }
  if (st.st_uid != geteuid()) {
    out.unreadable = "it belongs to another user (uid " + std::to_string(st.st_uid) +
                     "); give it back to this user (chown) or move it away";
    return out;
  }
  // A file this large was not written here; what it holds is left for the user to judge.
  if (size_t(st.st_size) > kMaxFileSize) {
    out.unreadable =
        "it is larger than any keychain file this program writes; move it away to "
        "start with a new identity (paired phones must then pair again)";
    return out;
  }
  if ((st.st_mode & 077) != 0) {
    // Still this user's key: made private, not replaced.
    if (::fchmod(fd.get(), 0600) != 0) {
      out.unreadable = "other users may read it and it cannot be made private: " + errnoText(errno);
      return out;
    }
    std::fprintf(stderr,
                 "tavlio: the keychain file %s could be read by other users (mode %04o); it is "
                 "private (0600) now\n",
                 file.c_str(), unsigned(st.st_mode & 07777));
  }
  std::string text(size_t(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      out.unreadable = errnoText(errno);
      wipe(text);
      return out;
    }
    if (n == 0)
      break;
    got += size_t(n);
  }
  text.resize(got);

  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  wipe(text);
  // Damage to the whole file (a slip in an edit, say) is for the user to mend: the identity may
  // be in there.
  const char* kMend =
      "; mend it, or move it away to start with a new identity (paired phones "
      "must then pair again)";
  if (doc.is_discarded()) {
    out.unreadable = std::string("it is not valid JSON") + kMend;
    return out;
  }
  if (!doc.is_object() || !doc.contains("items") || !doc["items"].is_array()) {
    out.unreadable = std::string("it does not hold a list of items") + kMend;
    return out;
  }
  size_t bad = 0;
  for (auto& entry : doc["items"]) {
    if (!entry.is_object()) {
      ++bad;
      continue;
    }
    auto service = entry.find("service");
    auto account = entry.find("account");
    auto value = entry.find("value");
    if (service == entry.end() || account == entry.end() || !service->is_string() ||
        !account->is_string()) {
      ++bad;
      continue;
    }
    std::pair<std::string, std::string> key{service->get<std::string>(),
                                            account->get<std::string>()};
    std::optional<Bytes> decoded;
    if (value != entry.end() && value->is_string()) {
      std::string& encoded = value->get_ref<std::string&>();
      decoded = base64Decode(encoded);
      wipe(encoded);
    }
    if (decoded) {
      out.items[key] = std::move(*decoded);
    } else {
      ++bad;
      out.unreadableItems.insert(std::move(key));
    }
  }
  if (bad > 0)
    out.damaged = std::to_string(bad) + (bad == 1 ? " item" : " items") + " in it cannot be read";
  return out;
}

std::string utcStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Renames the damaged file to keychain.json.unreadable-<time> (never over another file) and says
// so; false when it cannot be moved, and then nothing may replace it.
bool keepAside(const std::string& directory, const std::string& file, const std::string& reason) {
  std::string base = file + ".unreadable-" + utcStamp();
  for (int i = 0; i < 100; ++i) {
    std::string target = i == 0 ? base : base + "-" + std::to_string(i);
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      std::fprintf(stderr,
                   "tavlio: the keychain file %s could not be read (%s); it was kept as %s\n",
                   file.c_str(), reason.c_str(), target.c_str());
      Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (dir.get() >= 0)
        ::fsync(dir.get());
      return true;
    }
    if (errno != EEXIST)
      break;
  }
  std::fprintf(stderr,
               "tavlio: the keychain file %s could not be read (%s) nor moved aside (%s); it is "
               "left as it is\n",
               file.c_str(), reason.c_str(), errnoText(errno).c_str());
  return false;
}

// Replaces the file with `items`: temp file (O_EXCL, no symlinks, 0600) in the same folder,
// fsync, rename over the old one, fsync the folder. The old file stays whole on any failure.
bool writeItems(const std::string& directory, const std::string& file, const Items& items) {
  if (!ensurePrivateDirectory(directory))
    return false;
  std::string text;
  try {
    nlohmann::json doc = {{"version", 1}, {"items", nlohmann::json::array()}};
    for (const auto& [key, value] : items) {
      doc["items"].push_back(
          {{"service", key.first}, {"account", key.second}, {"value", base64Encode(value)}});
    }
    text = doc.dump(2);
    for (auto& entry : doc["items"])
      wipe(entry["value"].get_ref<std::string&>());
  } catch (const nlohmann::json::exception&) {
    return false;  // a service or account name that is not UTF-8
  }

  bool ok = posix::replaceFileAtomically(file, text) == 0;
  wipe(text);
  return ok;
}

void wipe(Items& items) {
  for (auto& [key, value] : items)
    wipe(value);
}

}  // namespace

FileKeychain::FileKeychain(std::string directory) : directory_(std::move(directory)) {
  while (directory_.size() > 1 && directory_.back() == '/')
    directory_.pop_back();
}

std::string FileKeychain::defaultDirectory() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/')
    return std::string(data) + "/tavlio";
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
    home = h;
  } else if (struct passwd* pw = ::getpwuid(geteuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  return home + "/.local/share/tavlio";
}

std::string FileKeychain::filePath() const {
  return directory_ + "/" + kFileName;
}

Result<std::optional<Bytes>> FileKeychain::lookup(std::string_view service,
                                                  std::string_view account) {
  std::lock_guard<std::mutex> guard(mutex_);
  ReadOutcome read = readItems(filePath());
  if (!read.unreadable.empty())
    return unexpected("the keychain file " + filePath() + " cannot be read: " + read.unreadable);
  std::pair<std::string, std::string> key{std::string(service), std::string(account)};
  if (read.unreadableItems.count(key) != 0 && read.items.count(key) == 0) {
    wipe(read.items);
    return unexpected("the keychain file " + filePath() +
                      " holds this item, but damaged; mend "
                      "it, or move the file away to start with a new identity (paired phones "
                      "must then pair again)");
  }
  std::optional<Bytes> found;
  auto it = read.items.find(key);
  if (it != read.items.end())
    found = it->second;
  wipe(read.items);
  return found;
}

bool FileKeychain::remove(std::string_view service, std::string_view account) {
  std::lock_guard<std::mutex> guard(mutex_);
  ReadOutcome read = readItems(filePath());
  Items& items = read.items;
  auto it = items.find({std::string(service), std::string(account)});
  if (!read.unreadable.empty() || it == items.end() || read.unreadableItems.count(it->first) != 0) {
    wipe(items);
    return false;
  }
  wipe(it->second);
  items.erase(it);
  bool ok = (read.damaged.empty() || keepAside(directory_, filePath(), read.damaged)) &&
            writeItems(directory_, filePath(), items);
  wipe(items);
  return ok;
}

bool FileKeychain::add(std::string_view service, std::string_view account, ByteView value) {
  std::lock_guard<std::mutex> guard(mutex_);
  ReadOutcome read = readItems(filePath());
  Items& items = read.items;
  if (!read.unreadable.empty() ||
      read.unreadableItems.count({std::string(service), std::string(account)}) != 0) {
    wipe(items);
    return false;
  }
  Bytes& slot = items[{std::string(service), std::string(account)}];
  wipe(slot);
  slot.assign(value.begin(), value.end());
  bool ok = (read.damaged.empty() || keepAside(directory_, filePath(), read.damaged)) &&
            writeItems(directory_, filePath(), items);
  wipe(items);
  return ok;
}

}  // namespace tavlio
