#include "platform/linux/keychain/file_keychain.h"

#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <utility>

#include "base/base64.h"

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

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool closeNow() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool isPrivate(const struct stat& st, mode_t type) {
  return (st.st_mode & S_IFMT) == type && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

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

// Reads the items; a missing, foreign, shared, oversized or malformed file reads as empty.
Items readItems(const std::string& file) {
  Items items;
  Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0)
    return items;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !isPrivate(st, S_IFREG) || size_t(st.st_size) > kMaxFileSize)
    return items;
  std::string text(size_t(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    got += size_t(n);
  }
  text.resize(got);

  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  wipe(text);
  if (!doc.is_object() || !doc.contains("items") || !doc["items"].is_array())
    return items;
  for (auto& entry : doc["items"]) {
    if (!entry.is_object())
      continue;
    auto service = entry.find("service");
    auto account = entry.find("account");
    auto value = entry.find("value");
    if (service == entry.end() || account == entry.end() || value == entry.end() ||
        !service->is_string() || !account->is_string() || !value->is_string())
      continue;
    std::string& encoded = value->get_ref<std::string&>();
    std::optional<Bytes> decoded = base64Decode(encoded);
    wipe(encoded);
    if (decoded)
      items[{service->get<std::string>(), account->get<std::string>()}] = std::move(*decoded);
  }
  return items;
}

std::string temporaryName() {
  static const char* kDigits = "0123456789abcdef";
  std::random_device random;
  std::string name = ".keychain.";
  for (int i = 0; i < 16; ++i)
    name.push_back(kDigits[random() & 15]);
  return name + ".tmp";
}

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += size_t(n);
  }
  return true;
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

  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 8 && raw < 0; ++attempt) {
    temp = directory + "/" + temporaryName();
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (raw < 0 && errno != EEXIST)
      break;
  }
  if (raw < 0) {
    wipe(text);
    return false;
  }
  Fd fd(raw);
  bool ok = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
  wipe(text);
  ok = fd.closeNow() && ok;
  if (ok)
    ok = ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0)
    ::fsync(dir.get());
  return true;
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

std::optional<Bytes> FileKeychain::find(std::string_view service, std::string_view account) {
  std::lock_guard<std::mutex> guard(mutex_);
  Items items = readItems(filePath());
  std::optional<Bytes> found;
  auto it = items.find({std::string(service), std::string(account)});
  if (it != items.end())
    found = it->second;
  wipe(items);
  return found;
}

bool FileKeychain::remove(std::string_view service, std::string_view account) {
  std::lock_guard<std::mutex> guard(mutex_);
  Items items = readItems(filePath());
  auto it = items.find({std::string(service), std::string(account)});
  if (it == items.end()) {
    wipe(items);
    return false;
  }
  wipe(it->second);
  items.erase(it);
  bool ok = writeItems(directory_, filePath(), items);
  wipe(items);
  return ok;
}

bool FileKeychain::add(std::string_view service, std::string_view account, ByteView value) {
  std::lock_guard<std::mutex> guard(mutex_);
  Items items = readItems(filePath());
  Bytes& slot = items[{std::string(service), std::string(account)}];
  wipe(slot);
  slot.assign(value.begin(), value.end());
  bool ok = writeItems(directory_, filePath(), items);
  wipe(items);
  return ok;
}

}  // namespace tavlio
