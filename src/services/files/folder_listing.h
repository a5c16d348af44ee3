// Building the folderListing answer: the roots listing for an empty path, otherwise one folder's
// visible items, folders first, in natural order, at most 600. Runs on a background queue; only
// reads through Folders.
#pragma once

#include <string>

#include "platform/folders.h"
#include "protocol/records.h"

namespace tavlio {

inline constexpr size_t kMaxFolderEntries = 600;
inline constexpr const char* kFolderErrorText =
    "This folder can't be opened. If your Mac asks whether Tavlio may use it, choose Allow, then "
    "try again.";
// Where the roots listing looks for the cloud drive, relative to the home folder.
inline constexpr const char* kCloudDrivePath = "Library/Mobile Documents/com~apple~CloudDocs";

// `hostName` names the roots listing ("Mac" when empty).
FolderListing buildFolderListing(Folders& folders,
                                 const std::string& path,
                                 const std::string& hostName);

}  // namespace tavlio
