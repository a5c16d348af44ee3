/*
 * Builds the folder answer for a requested path. An empty path gives a fixed set of starting
 * places; any other path is standardised against the home folder, read once through Folders,
 * filtered, sorted and cut to length. A folder that can't be read still gives a listing, carrying
 * an error text and no entries.
 */
#include "services/files/folder_listing.h"

#include <algorithm>

#include "base/wall_clock.h"
#include "services/files/natural_order.h"
#include "services/files/path_text.h"

namespace tavlio {
namespace {

FolderEntry rootEntry(std::string name, std::string path) {
  return FolderEntry{std::move(name), std::move(path), true, 0, std::nullopt};
}

// Entries keep the order they are added in, since this listing is returned without sorting. A
// standard folder with no path is left out, and the cloud drive appears only if it exists as a
// directory. The home folder is added without a check and comes last.
FolderListing rootsListing(Folders& folders, const std::string& hostName) {
  FolderListing listing;
  listing.path = "";
  listing.name = hostName.empty() ? "Mac" : hostName;
  static constexpr std::pair<StandardFolder, const char*> kStandard[] = {
      {StandardFolder::desktop, "Desktop"},     {StandardFolder::documents, "Documents"},
      {StandardFolder::downloads, "Downloads"}, {StandardFolder::pictures, "Pictures"},
      {StandardFolder::movies, "Movies"},
  };
  for (auto [kind, name] : kStandard) {
    if (auto path = folders.standardFolder(kind))
      listing.entries.push_back(rootEntry(name, *path));
  }
  std::string home = folders.homeFolder();
  std::string cloud = joinPath(home, kCloudDrivePath);
  if (auto info = folders.info(cloud); info && info->isDirectory)
    listing.entries.push_back(rootEntry("iCloud Drive", cloud));
  listing.entries.push_back(rootEntry(folders.userName(), home));
  return listing;
}

}  // namespace

FolderListing buildFolderListing(Folders& folders,
                                 const std::string& path,
                                 const std::string& hostName) {
  if (path.empty())
    return rootsListing(folders, hostName);

  // Standardised like the requested folder, because the parent rule below compares the two as
  // plain strings.
  std::string home = standardizePath(folders.homeFolder());
  // A relative path is taken from the home folder (the host's working folder means nothing to
  // the phone).
  std::string folder = standardizePath(path, home);
  FolderListing listing;
  listing.path = folder;
  listing.name = folders.displayName(folder);
  // The home folder and "/" get an empty parent, and asking for an empty path leads back to the
  // roots. With home "/Users/ann", "/Users/ann/Music" has the parent "/Users/ann", while "/Users"
  // has "/".
  listing.parent = folder == home || folder == "/" ? std::string() : parentPath(folder);

  auto items = folders.list(folder);
  if (!items.ok()) {
    listing.error = kFolderErrorText;
    return listing;
  }
  for (const DirectoryItem& item : items.value()) {
    std::string itemPath = joinPath(folder, item.name);
    FolderEntry entry{folders.displayName(itemPath), itemPath, false, 0, std::nullopt};
    // An item without info is kept as a file of size 0 with no date, unless its name starts with a
    // dot.
    if (item.info) {
      // FIFOs, sockets, device nodes and links that lead nowhere are not files to send.
      if (item.info->isHidden || item.info->isPackage || item.info->isSpecial)
        continue;
      entry.isFolder = item.info->isDirectory;
      entry.size = item.info->size.value_or(0);
      if (item.info->modified)
        entry.modified = *item.info->modified - kUnixTo2001;
    } else if (item.name.starts_with('.')) {
      continue;
    }
    listing.entries.push_back(std::move(entry));
  }
  // The path decides between items that show the same name, so the result doesn't depend on the
  // order the folder was read in.
  auto before = [](const FolderEntry& a, const FolderEntry& b) {
    if (a.isFolder != b.isFolder)
      return a.isFolder;
    if (int order = naturalCompare(a.name, b.name); order != 0)
      return order < 0;
    return a.path < b.path;
  };
  // Only the entries that are kept need sorting. Folders come first, so a folder with 700
  // subfolders and 20 files lists 600 subfolders and no files.
  if (listing.entries.size() > kMaxFolderEntries) {
    std::partial_sort(listing.entries.begin(), listing.entries.begin() + kMaxFolderEntries,
                      listing.entries.end(), before);
    listing.entries.resize(kMaxFolderEntries);
  } else {
    std::sort(listing.entries.begin(), listing.entries.end(), before);
  }
  return listing;
}

}  // namespace tavlio
