/*
 * Keeps a file tree in one sorted map from full path to node; a folder's contents are found by
 * comparing each path's parent, not through child lists. The test builds the tree and sets failure
 * knobs, which the Folders methods consult on each call. Readers work on a copy taken at opening,
 * while writers go back to the owning SimFolders by path for each write. One non-recursive mutex
 * guards the shared state, so methods ending in Locked expect the caller to hold it already.
 */
#include "platform/sim/files/sim_folders.h"

#include <algorithm>

namespace tavlio {
namespace {

// "/a/b" gives "/a", and "/a" gives "/". The root is its own parent, which callers that walk up or
// compare parents have to allow for. A path without a slash also counts as lying in the root.
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0)
    return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Reads a copy of the file taken at opening.
class SimReadableFile : public ReadableFile {
 public:
  SimReadableFile(Bytes data, int failAfter) : data_(std::move(data)), failAfter_(failAfter) {}
  std::optional<int64_t> size() const override { return int64_t(data_.size()); }
  Result<Bytes, FsError> read(size_t max) override {
    // With failAfter 2, two reads succeed and the third fails; 0 fails the first, and a negative
    // value never fails. Empty reads at the end of the file count too.
    if (failAfter_ >= 0 && reads_ >= failAfter_)
      return unexpected(FsError::io);
    ++reads_;
    // Ten bytes read with max 4 come as 4, 4 and 2, and then as empty results, which mark the end
    // of the file.
    size_t n = std::min(max, data_.size() - offset_);
    Bytes out(data_.begin() + long(offset_), data_.begin() + long(offset_ + n));
    offset_ += n;
    return out;
  }

 private:
  Bytes data_;
  size_t offset_ = 0;
  int failAfter_;
  int reads_ = 0;
};

// Appends to the node at `path` in the owning SimFolders, which must outlive it.
class SimWritableFile : public WritableFile {
 public:
  SimWritableFile(SimFolders* owner, std::string path) : owner_(owner), path_(std::move(path)) {
    // Takes the owner's lock, so a writer must not be created while that lock is held.
    std::lock_guard guard(owner_->lock_);
    ++owner_->openWriters_;
  }
  ~SimWritableFile() override { close(); }
  Result<void, FsError> write(ByteView data) override {
    if (closed_)
      return unexpected(FsError::io);
    std::lock_guard guard(owner_->lock_);
    return owner_->appendLocked(path_, data);
  }
  Result<void, FsError> close() override {
    // The flag makes closing repeatable: an explicit close followed by the destructor lowers
    // openWriters_ only once.
    if (!closed_) {
      closed_ = true;
      std::lock_guard guard(owner_->lock_);
      --owner_->openWriters_;
    }
    return {};
  }

 private:
  SimFolders* owner_;
  std::string path_;
  bool closed_ = false;
};

SimFolders::SimFolders(std::string home, std::string user)
    : home_(std::move(home)), user_(std::move(user)) {
  // Each addFolder() call takes the lock itself, so the constructor must not hold it.
  addFolder("/");
  addFolder(home_);
  addFolder(kIncomingFolder);
  addFolder(kOutgoingFolder);
  for (auto [kind, name] : {std::pair{StandardFolder::desktop, "Desktop"},
                            {StandardFolder::documents, "Documents"},
                            {StandardFolder::downloads, "Downloads"},
                            {StandardFolder::pictures, "Pictures"},
                            {StandardFolder::movies, "Videos"}}) {
    std::string path = home_ + "/" + name;
    addFolder(path);
    standard_[kind] = path;
  }
}

void SimFolders::addParentsLocked(const std::string& path) {
  // Walks up until it meets a path that exists, creating folders on the way. Adding "/x/y/f" to a
  // tree with only the root creates "/x/y" and then "/x". Whether the existing ancestor is a
  // folder is not checked.
  for (std::string p = parentOf(path); !nodes_.count(p); p = parentOf(p)) {
    nodes_[p].isFolder = true;
    if (p == "/")
      break;
  }
}

void SimFolders::addFolder(const std::string& path, std::optional<double> modified) {
  std::lock_guard guard(lock_);
  // The root is its own parent, so the walk would only create it just before it is stored below.
  if (path != "/")
    addParentsLocked(path);
  nodes_[path] = Node{true, false, {}, modified};
}

void SimFolders::addFile(const std::string& path, Bytes data, std::optional<double> modified) {
  std::lock_guard guard(lock_);
  addParentsLocked(path);
  nodes_[path] = Node{false, false, std::move(data), modified};
}

void SimFolders::addSpecial(const std::string& path) {
  std::lock_guard guard(lock_);
  addParentsLocked(path);
  Node node;
  node.special = true;
  nodes_[path] = std::move(node);
}

void SimFolders::setReportedSpace(std::optional<DiskSpace> space) {
  std::lock_guard guard(lock_);
  reportedSpace_ = space;
}

std::optional<DiskSpace> SimFolders::incomingSpace() {
  std::lock_guard guard(lock_);
  return reportedSpace_;
}

void SimFolders::setStandardFolder(StandardFolder kind, std::optional<std::string> path) {
  std::lock_guard guard(lock_);
  standard_[kind] = std::move(path);
}

// This mark, like the display name, unreadable and read failure settings, is kept by path apart
// from the nodes. It can be set before the item exists, and it doesn't follow an item that
// placeInFolder() moves.
void SimFolders::setPackage(const std::string& path) {
  std::lock_guard guard(lock_);
  packages_.insert(path);
}

void SimFolders::setDisplayName(const std::string& path, std::string name) {
  std::lock_guard guard(lock_);
  displayNames_[path] = std::move(name);
}

void SimFolders::setUnreadable(const std::string& path) {
  std::lock_guard guard(lock_);
  unreadable_.insert(path);
}

void SimFolders::setAttributesUnreadable(const std::string& path) {
  std::lock_guard guard(lock_);
  noAttributes_.insert(path);
}

void SimFolders::setSpaceLeft(std::optional<int64_t> bytes) {
  std::lock_guard guard(lock_);
  spaceLeft_ = bytes;
}

void SimFolders::failReadsAfter(const std::string& path, int chunks) {
  std::lock_guard guard(lock_);
  readFailures_[path] = chunks;
}

void SimFolders::setMoveError(std::optional<FsError> error) {
  std::lock_guard guard(lock_);
  moveError_ = error;
}

bool SimFolders::exists(const std::string& path) const {
  std::lock_guard guard(lock_);
  return nodes_.count(path) > 0;
}

std::optional<Bytes> SimFolders::contents(const std::string& path) const {
  std::lock_guard guard(lock_);
  auto it = nodes_.find(path);
  // Only folders are ruled out, so a special item gives empty bytes rather than nullopt.
  if (it == nodes_.end() || it->second.isFolder)
    return std::nullopt;
  return it->second.data;
}

std::vector<std::string> SimFolders::filesIn(const std::string& folder) const {
  std::lock_guard guard(lock_);
  std::vector<std::string> out;
  // The map's order makes the result sorted. Special items are included, since only folders are
  // skipped.
  for (const auto& [path, node] : nodes_) {
    if (!node.isFolder && path != folder && parentOf(path) == folder)
      out.push_back(path);
  }
  return out;
}

int SimFolders::openWriters() const {
  std::lock_guard guard(lock_);
  return openWriters_;
}

std::optional<std::string> SimFolders::standardFolder(StandardFolder kind) {
  std::lock_guard guard(lock_);
  auto it = standard_.find(kind);
  // A folder that was never set and one set to nullopt give the same answer.
  return it == standard_.end() ? std::nullopt : it->second;
}

std::string SimFolders::displayName(const std::string& path) {
  std::lock_guard guard(lock_);
  auto it = displayNames_.find(path);
  if (it != displayNames_.end())
    return it->second;
  // The root needs its own case because nameOf("/") is empty.
  return path == "/" ? "/" : nameOf(path);
}

std::optional<ItemInfo> SimFolders::infoLocked(const std::string& path) const {
  auto it = nodes_.find(path);
  // A missing item and one whose attributes can't be read look the same here; exists() tells them
  // apart.
  if (it == nodes_.end() || noAttributes_.count(path))
    return std::nullopt;
  ItemInfo info;
  info.isDirectory = it->second.isFolder;
  info.isPackage = packages_.count(path) > 0;
  info.isHidden = nameOf(path).starts_with('.');
  info.isSpecial = it->second.special;
  // The size stays unset for folders and special items.
  if (!it->second.isFolder && !it->second.special)
    info.size = int64_t(it->second.data.size());
  info.modified = it->second.modified;
  return info;
}

std::optional<ItemInfo> SimFolders::info(const std::string& path) {
  std::lock_guard guard(lock_);
  return infoLocked(path);
}

Result<std::vector<DirectoryItem>, FsError> SimFolders::list(const std::string& path) {
  std::lock_guard guard(lock_);
  auto it = nodes_.find(path);
  if (it == nodes_.end())
    return unexpected(FsError::notFound);
  if (!it->second.isFolder)
    return unexpected(FsError::io);
  if (unreadable_.count(path))
    return unexpected(FsError::permission);
  std::vector<DirectoryItem> items;
  for (const auto& [p, node] : nodes_) {
    // Without the path check the root, being its own parent, would list itself. infoLocked() is
    // used because info() would lock the mutex a second time.
    if (p != path && p != "/" && parentOf(p) == path)
      items.push_back(DirectoryItem{nameOf(p), infoLocked(p)});
  }
  return items;
}

Result<std::unique_ptr<ReadableFile>, FsError> SimFolders::openRead(const std::string& path) {
  std::lock_guard guard(lock_);
  auto it = nodes_.find(path);
  if (it == nodes_.end())
    return unexpected(FsError::notFound);
  if (it->second.isFolder)
    return unexpected(FsError::isDirectory);
  if (it->second.special)
    return unexpected(FsError::notRegular);
  if (unreadable_.count(path))
    return unexpected(FsError::permission);
  auto failures = readFailures_.find(path);
  // The limit is fixed at opening: a later failReadsAfter() affects only files opened after it. -1
  // means reads never fail.
  int failAfter = failures == readFailures_.end() ? -1 : failures->second;
  return std::unique_ptr<ReadableFile>(new SimReadableFile(it->second.data, failAfter));
}

Result<void, FsError> SimFolders::appendLocked(const std::string& path, ByteView data) {
  auto it = nodes_.find(path);
  // A writer whose file was removed or moved away ends up here, so its next write fails with io.
  if (it == nodes_.end())
    return unexpected(FsError::io);
  if (spaceLeft_) {
    // With 10 bytes left, writing 8 leaves 2; writing 5 more then stores 2 bytes, sets the space
    // to 0 and fails with noSpace. The allowance is shared by all writers and writeOutgoing(), and
    // removing files doesn't raise it.
    if (int64_t(data.size()) > *spaceLeft_) {
      // Like a real full disk: what fits is written, the rest fails.
      it->second.data.insert(it->second.data.end(), data.begin(), data.begin() + *spaceLeft_);
      spaceLeft_ = 0;
      return unexpected(FsError::noSpace);
    }
    *spaceLeft_ -= int64_t(data.size());
  }
  it->second.data.insert(it->second.data.end(), data.begin(), data.end());
  return {};
}

Result<CreatedFile, FsError> SimFolders::createIncoming(const std::string& name) {
  std::string path = std::string(kIncomingFolder) + "/" + name;
  {
    std::lock_guard guard(lock_);
    if (nodes_.count(path))
      return unexpected(FsError::exists);
    nodes_[path] = Node{};
  }
  // The lock is released by now because the writer's constructor takes it. The empty node already
  // reserves the name, so a second call with the same name fails with exists.
  return CreatedFile{path, std::make_unique<SimWritableFile>(this, path)};
}

Result<std::string, FsError> SimFolders::writeOutgoing(const std::string& name, ByteView data) {
  std::string path = std::string(kOutgoingFolder) + "/" + name;
  std::lock_guard guard(lock_);
  if (nodes_.count(path))
    return unexpected(FsError::exists);
  nodes_[path] = Node{};
  // A write that doesn't fit leaves its first bytes in the node, so the node is erased and no
  // partial file remains. The lock is held throughout, so other threads never see the file half
  // written.
  if (auto written = appendLocked(path, data); !written.ok()) {
    nodes_.erase(path);
    return unexpected(written.error());
  }
  return path;
}

Result<std::string, FsError> SimFolders::placeInFolder(
    const std::string& from,
    const std::string& parent,
    const std::string& folderName,
    const std::function<std::string(int n)>& names) {
  std::lock_guard guard(lock_);
  if (moveError_)
    return unexpected(*moveError_);
  // This iterator is used again after the folders are inserted below; inserting into a std::map
  // leaves existing iterators valid.
  auto it = nodes_.find(from);
  if (it == nodes_.end())
    return unexpected(FsError::notFound);
  std::string folder = parent + "/" + folderName;
  if (auto existing = nodes_.find(folder); existing != nodes_.end() && !existing->second.isFolder)
    return unexpected(FsError::permission);
  addParentsLocked(folder);
  nodes_[folder].isFolder = true;
  // Tries names(1), names(2) and so on until one is free: if "a" is taken and names(2) gives "b",
  // the file becomes "b". An empty name gives up with exists, leaving the source in place but the
  // folder created. The callback runs under the lock, so it must not call back into this object,
  // and it must in the end give a free or empty name.
  for (int n = 1;; ++n) {
    std::string name = names(n);
    if (name.empty())
      return unexpected(FsError::exists);
    std::string to = folder + "/" + name;
    if (nodes_.count(to))
      continue;
    // The data is moved out before the old entry is erased, since erasing destroys the node. The
    // caller gets only the chosen name, not the full path.
    Node node = std::move(it->second);
    nodes_.erase(it);
    nodes_[to] = std::move(node);
    return name;
  }
}

Result<void, FsError> SimFolders::remove(const std::string& path) {
  std::lock_guard guard(lock_);
  if (!nodes_.erase(path))
    return unexpected(FsError::notFound);
  return {};
}

}  // namespace tavlio
