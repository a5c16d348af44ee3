/*
 * Loads the settings once in open(), then answers gets from memory and rewrites the whole file
 * after each change. open() works in a fixed order: make the folder private, open it, clear
 * left-over temp files, read, parse, and move unusable content aside. The folder's descriptor then
 * stays with the store, so loading, moving aside and saving all name the file relative to that one
 * folder. Setters and remove() call saveLocked() with the mutex still held, so saves reach the
 * disk in the order the changes were made in memory.
 */
#include "platform/linux/defaults/json_file_defaults_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "platform/linux/posix/posix_io.h"

namespace tavlio {

using nlohmann::json;

// Holds a JSON object and no other kind of value, because open() moves in only what passed
// is_object(); the setters' operator[] with a string key would throw on an array or a number.
struct JsonFileDefaultsStore::Values {
  json object = json::object();
};

namespace {

// Takes the code as a parameter so that a caller can save errno before a close() that may change
// it.
std::string errnoText(int err) {
  return std::strerror(err);
}

// Strings that are not valid UTF-8 cannot be written as JSON; they are stored with the bad
// bytes replaced by U+FFFD, and memory holds the same text the file will.
std::string storableString(std::string_view value) {
  json j = std::string(value);
  // The round trip does the cleaning: the bytes 61 FF 62 are dumped with U+FFFD in the middle, and
  // parsing that text gives "a", U+FFFD, "b".
  std::string dumped = j.dump(-1, ' ', false, json::error_handler_t::replace);
  json back = json::parse(dumped, nullptr, false);
  return back.is_string() ? back.get<std::string>() : std::string();
}

// Reads the whole file; *missing when it does not exist, *symlink when it is a symbolic link.
Result<std::string> readWholeFile(int dirFd, const char* name, bool* missing, bool* symlink) {
  *missing = false;
  *symlink = false;
  // O_NOFOLLOW makes a symbolic link fail with ELOOP instead of opening its target.
  int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A missing file is a success with empty text, so the caller must test *missing before
    // parsing: empty text is not valid JSON.
    if (errno == ENOENT) {
      *missing = true;
      return std::string();
    }
    if (errno == ELOOP) {
      *symlink = true;
      return std::string();
    }
    return unexpected(errnoText(errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    // One read() may return less than asked for, so the loop goes on until it gives 0, the end of
    // the file.
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      int err = errno;
      close(fd);
      return unexpected(errnoText(err));
    }
    if (n == 0)
      break;
    text.append(buf, size_t(n));
  }
  close(fd);
  return text;
}

// Has a resolution of one second, so two calls can give the same text; moveAside() settles that
// with a suffix.
std::string utcStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Moves the unreadable file aside without replacing anything already there.
Result<std::string> moveAside(int dirFd, const char* name) {
  std::string base = std::string(name) + ".unreadable-" + utcStamp();
  for (int i = 0; i < 100; ++i) {
    // Tries the bare name, then "-1" to "-99"; only a name already taken leads to the next try.
    std::string target = i == 0 ? base : base + "-" + std::to_string(i);
    // The kernel checks for the target and renames in one step, so a file that appears in between
    // is not overwritten. A symbolic link is itself renamed, and its target stays untouched.
    if (renameat2(dirFd, name, dirFd, target.c_str(), RENAME_NOREPLACE) == 0) {
      fsync(dirFd);
      return target;
    }
    if (errno != EEXIST)
      return unexpected(errnoText(errno));
  }
  return unexpected(std::string("too many unreadable copies"));
}

}  // namespace

Result<void> makePrivateDirectory(const std::string& path) {
  if (path.empty())
    return unexpected(std::string("empty folder name"));
  // Create the missing parents first (0700, as the XDG base directory rules ask).
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    // For "/a/b/c" this makes "/a" and "/a/b". The search starts at 1 because the leading slash
    // would give an empty parent name.
    std::string parent = path.substr(0, pos);
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
      return unexpected("cannot create " + parent + ": " + errnoText(errno));
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return unexpected("cannot create " + path + ": " + errnoText(errno));
  // EEXIST was accepted above whatever holds the name, so type and owner are checked here.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return unexpected("cannot use " + path + ": " + errnoText(errno));
  if (!S_ISDIR(st.st_mode))
    return unexpected(path + " is not a folder");
  // Comes before the chmod, which a process running as root could otherwise apply to another
  // user's folder.
  if (st.st_uid != geteuid())
    return unexpected(path + " belongs to another user");
  // Only removes bits: 0755 becomes 0700, while 0500 has no group or other bits and is left alone.
  if ((st.st_mode & 077) != 0 && chmod(path.c_str(), st.st_mode & 0700) != 0)
    return unexpected("cannot make " + path + " private: " + errnoText(errno));
  return {};
}

Result<std::string> defaultConfigDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An unset, empty or relative value falls through to HOME.
  if (xdg && xdg[0] == '/')
    return std::string(xdg) + "/tavlio";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/')
    return std::string(home) + "/.config/tavlio";
  return unexpected(std::string("neither XDG_CONFIG_HOME nor HOME is set; use --config-dir"));
}

Result<std::shared_ptr<JsonFileDefaultsStore>> JsonFileDefaultsStore::open(
    const std::string& directory) {
  auto made = makePrivateDirectory(directory);
  if (!made)
    return unexpected(made.error());
  // Until the constructor takes the descriptor over, each failing return below has to close it.
  int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0)
    return unexpected("cannot open " + directory + ": " + errnoText(errno));
  std::string path = directory + "/" + kFileName;
  // A save cut short (the process killed between writing and renaming) leaves a temp file.
  posix::removeAbandonedTempFiles(dirFd, kFileName);

  bool missing = false;
  bool symlink = false;
  auto text = readWholeFile(dirFd, kFileName, &missing, &symlink);
  // A failed read leaves the file where it is and stops the start; only a link or content that was
  // read but is unusable gets moved aside.
  if (!text) {
    close(dirFd);
    return unexpected("cannot read " + path + ": " + text.error());
  }
  auto values = std::make_unique<Values>();
  if (!missing) {
    std::string reason;
    if (symlink) {
      reason = "it is a symbolic link";
    } else {
      // With exceptions off, bad input gives a discarded value instead of throwing; an empty file
      // ends up here too.
      json parsed = json::parse(*text, nullptr, false);
      if (parsed.is_discarded())
        reason = "it is not valid JSON";
      else if (!parsed.is_object())
        reason = "it does not hold a JSON object";
      else
        values->object = std::move(parsed);
    }
    if (!reason.empty()) {
      auto aside = moveAside(dirFd, kFileName);
      // Going on without the move would let the next save replace the only copy of the old
      // settings.
      if (!aside) {
        close(dirFd);
        return unexpected("cannot read " + path + " (" + reason +
                          ") nor move it aside: " + aside.error());
      }
      std::fprintf(stderr,
                   "tavlio: the settings file %s could not be read (%s); it was kept as %s/%s "
                   "and the settings start from their defaults\n",
                   path.c_str(), reason.c_str(), directory.c_str(), aside->c_str());
    }
  }
  // std::make_shared cannot reach the private constructor.
  return std::shared_ptr<JsonFileDefaultsStore>(
      new JsonFileDefaultsStore(directory, dirFd, std::move(values)));
}

// path_ is built from directory_, so directory_ must stay declared before it; the parameter has
// been moved from by then.
JsonFileDefaultsStore::JsonFileDefaultsStore(std::string directory,
                                             int dirFd,
                                             std::unique_ptr<Values> values)
    : directory_(std::move(directory)),
      path_(directory_ + "/" + kFileName),
      dirFd_(dirFd),
      values_(std::move(values)) {}

JsonFileDefaultsStore::~JsonFileDefaultsStore() {
  close(dirFd_);
}

std::optional<bool> JsonFileDefaultsStore::getBool(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_->object.find(key);
  // No conversion between types: a stored 1 or "true" reads as absent.
  if (it == values_->object.end() || !it->is_boolean())
    return std::nullopt;
  return it->get<bool>();
}

std::optional<std::string> JsonFileDefaultsStore::getString(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_->object.find(key);
  if (it == values_->object.end() || !it->is_string())
    return std::nullopt;
  return it->get<std::string>();
}

std::optional<Bytes> JsonFileDefaultsStore::getData(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_->object.find(key);
  // Exactly one member is required, so an object that merely contains "data" among others is not
  // taken for stored bytes.
  if (it == values_->object.end() || !it->is_object() || it->size() != 1)
    return std::nullopt;
  auto data = it->find("data");
  if (data == it->end() || !data->is_string())
    return std::nullopt;
  return base64Decode(data->get_ref<const std::string&>());
}

void JsonFileDefaultsStore::setBool(std::string_view key, bool value) {
  std::lock_guard lock(mutex_);
  values_->object[storableString(key)] = value;
  saveLocked();
}

void JsonFileDefaultsStore::setString(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  values_->object[storableString(key)] = storableString(value);
  saveLocked();
}

void JsonFileDefaultsStore::setData(std::string_view key, ByteView value) {
  std::lock_guard lock(mutex_);
  // The nested braces build an object with one member, the shape getData() looks for: the bytes 01
  // 02 are stored as {"data": "AQI="}.
  values_->object[storableString(key)] = json{{"data", base64Encode(value)}};
  saveLocked();
}

void JsonFileDefaultsStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = values_->object.find(key);
  // Removing an absent key does not touch the disk.
  if (it == values_->object.end())
    return;
  values_->object.erase(it);
  saveLocked();
}

std::string JsonFileDefaultsStore::lastSaveError() const {
  std::lock_guard lock(mutex_);
  return lastSaveError_;
}

// The caller must hold mutex_; locking it again here would deadlock, as std::mutex is not
// recursive.
void JsonFileDefaultsStore::saveLocked() {
  std::string text = values_->object.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  std::string failure;
  if (int error = posix::replaceFileAtomically(dirFd_, kFileName, text); error != 0)
    failure = errnoText(error);
  if (!failure.empty()) {
    // Memory keeps the value; the next successful save writes it out.
    if (failure != lastSaveError_)
      std::fprintf(stderr, "tavlio: cannot save the settings in %s: %s\n", path_.c_str(),
                   failure.c_str());
  }
  // Also assigned on success, which clears it: a full disk is reported once over many saves, and
  // again if it fills up after a save that worked.
  lastSaveError_ = failure;
}

}  // namespace tavlio
