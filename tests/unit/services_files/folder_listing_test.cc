/*
 * Checks the listing that buildFolderListing makes from a simulated file system. Each test fills a
 * SimFolders, asks for one path and compares the path, name, parent, error and entries that come
 * back. An empty request gives the top-level list of starting places, and any other request lists
 * that folder. The order of entries is part of the result, so names() keeps it and the tests
 * compare whole vectors.
 */
#include <gtest/gtest.h>

#include "base/wall_clock.h"
#include "platform/sim/files/sim_folders.h"
#include "services/files/folder_listing.h"

namespace tavlio {
namespace {

std::vector<std::string> names(const FolderListing& listing) {
  std::vector<std::string> out;
  for (const FolderEntry& e : listing.entries)
    out.push_back(e.name);
  return out;
}

TEST(RootsListing, StandardFoldersThenHome) {
  SimFolders folders;
  FolderListing listing = buildFolderListing(folders, "", "Studio");
  EXPECT_EQ(listing.path, "");
  EXPECT_EQ(listing.name, "Studio");
  EXPECT_FALSE(listing.parent.has_value());
  EXPECT_FALSE(listing.error.has_value());
  EXPECT_EQ(names(listing), (std::vector<std::string>{"Desktop", "Documents", "Downloads",
                                                      "Pictures", "Movies", "user"}));
  // The entry is shown as "Movies" although its folder is called Videos, so the label comes from
  // the kind of folder and not from the path. Home has no such label and shows the last part of
  // its path, "user".
  EXPECT_EQ(listing.entries[4].path, "/home/user/Videos");
  EXPECT_EQ(listing.entries.back().path, "/home/user");
  for (const FolderEntry& e : listing.entries) {
    EXPECT_TRUE(e.isFolder);
    EXPECT_EQ(e.size, 0);
    EXPECT_FALSE(e.modified.has_value());
  }
}

TEST(RootsListing, MissingFoldersLeftOutCloudDriveOnlyWhenPresent) {
  SimFolders folders;
  folders.setStandardFolder(StandardFolder::desktop, std::nullopt);
  folders.setStandardFolder(StandardFolder::movies, std::nullopt);
  EXPECT_EQ(names(buildFolderListing(folders, "", "")),
            (std::vector<std::string>{"Documents", "Downloads", "Pictures", "user"}));

  // Added to the same SimFolders after the first listing, so the second call has to look again.
  // The new entry goes between the standard folders and home, and the empty computer name falls
  // back to "Mac".
  folders.addFolder(std::string("/home/user/") + kCloudDrivePath);
  FolderListing listing = buildFolderListing(folders, "", "");
  EXPECT_EQ(listing.name, "Mac");
  EXPECT_EQ(names(listing), (std::vector<std::string>{"Documents", "Downloads", "Pictures",
                                                      "iCloud Drive", "user"}));
}

TEST(FolderListing, ParentOfHomeAndRootIsTheRootsListing) {
  SimFolders folders;
  folders.addFolder("/home/user/Documents/Taxes");
  // Each row holds the request, the expected path and the expected parent. A parent of "" is a
  // real answer that leads to the roots listing, while the roots listing itself has no parent at
  // all. Home therefore goes up to the roots and not to /home. Dots are resolved first:
  // ".../Documents/Taxes/.." becomes Documents, whose parent is /home/user.
  const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
      {"/home/user", "/home/user", ""},
      {"/home/user/", "/home/user", ""},
      {"/", "/", ""},
      {"/home", "/home", "/"},
      {"/home/user/Documents/Taxes/..", "/home/user/Documents", "/home/user"},
      {"/home/user/./Documents/Taxes", "/home/user/Documents/Taxes", "/home/user/Documents"},
  };
  for (const auto& [request, path, parent] : cases) {
    FolderListing listing = buildFolderListing(folders, request, "");
    EXPECT_EQ(listing.path, path) << request;
    EXPECT_EQ(listing.parent, parent) << request;
    EXPECT_FALSE(listing.error.has_value()) << request;
  }
}

TEST(FolderListing, FoldersFirstNaturalOrderHiddenAndPackagesLeftOut) {
  SimFolders folders;
  std::string dir = "/home/user/Work";
  // The file time is given in Unix seconds, but the listing counts from 2001, so kUnixTo2001 + 60
  // must come back as 60.0.
  folders.addFile(dir + "/file10.txt", Bytes(10), kUnixTo2001 + 60);
  folders.addFile(dir + "/file9.txt", Bytes(9));
  folders.addFile(dir + "/Alpha.txt", Bytes(1));
  folders.addFile(dir + "/.secret", Bytes(1));
  folders.addFolder(dir + "/zeta");
  folders.addFolder(dir + "/Beta");
  folders.addFolder(dir + "/.git");
  folders.addFolder(dir + "/Tool.app");
  folders.setPackage(dir + "/Tool.app");
  folders.addFile(dir + "/locked.bin", Bytes(5));
  // An item whose attributes can't be read stays in the list as a plain file, with size 0 instead
  // of its 5 bytes and with no time.
  folders.setAttributesUnreadable(dir + "/locked.bin");

  FolderListing listing = buildFolderListing(folders, dir, "");
  // Digits compare as numbers: a plain character comparison would put file10 before file9, because
  // '1' sorts below '9'.
  EXPECT_EQ(names(listing), (std::vector<std::string>{"Beta", "zeta", "Alpha.txt", "file9.txt",
                                                      "file10.txt", "locked.bin"}));
  EXPECT_TRUE(listing.entries[0].isFolder);
  EXPECT_FALSE(listing.entries[2].isFolder);
  const FolderEntry& ten = listing.entries[4];
  EXPECT_EQ(ten.path, dir + "/file10.txt");
  EXPECT_EQ(ten.size, 10);
  ASSERT_TRUE(ten.modified.has_value());
  EXPECT_DOUBLE_EQ(*ten.modified, 60.0);
  const FolderEntry& locked = listing.entries[5];
  EXPECT_FALSE(locked.isFolder);
  EXPECT_EQ(locked.size, 0);
  EXPECT_FALSE(locked.modified.has_value());
}

TEST(FolderListing, ThousandItemsKeepSixHundredFoldersFirst) {
  SimFolders folders;
  std::string dir = "/home/user/Big";
  for (int i = 0; i < 900; ++i)
    folders.addFile(dir + "/file" + std::to_string(i), Bytes(1));
  for (int i = 0; i < 100; ++i)
    folders.addFolder(dir + "/folder" + std::to_string(i));
  FolderListing listing = buildFolderListing(folders, dir, "");
  // The files were added before the folders, so cutting the list before sorting it could drop
  // folders. With 1000 items and room for 600, all 100 folders stay and file0 to file499 fill the
  // rest. The assertion also stops the test before the loops index past a shorter list.
  ASSERT_EQ(listing.entries.size(), kMaxFolderEntries);
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(listing.entries[i].isFolder);
    EXPECT_EQ(listing.entries[i].name, "folder" + std::to_string(i));
  }
  for (int i = 100; i < 600; ++i) {
    EXPECT_FALSE(listing.entries[i].isFolder);
    EXPECT_EQ(listing.entries[i].name, "file" + std::to_string(i - 100));
  }
}

TEST(FolderListing, UnreadableOrMissingFolderReportsTheError) {
  SimFolders folders;
  folders.addFolder("/home/user/Private");
  folders.setUnreadable("/home/user/Private");
  // A folder that exists but can't be read and one that doesn't exist give the same error text.
  // The requested path is still returned, so the answer can be matched to its request.
  for (const char* path : {"/home/user/Private", "/nowhere"}) {
    FolderListing listing = buildFolderListing(folders, path, "");
    EXPECT_TRUE(listing.entries.empty());
    EXPECT_EQ(listing.error, std::string(kFolderErrorText)) << path;
    EXPECT_EQ(listing.path, path);
  }
}

}  // namespace
}  // namespace tavlio
