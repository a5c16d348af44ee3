// XdgFolders on the real file system, inside a scratch folder of the test's own.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/linux/xdg/posix_files.h"
#include "platform/linux/xdg/xdg_folders.h"
#include "platform/linux/xdg/xdg_user_dirs.h"

namespace tavlio {
namespace {

namespace fs = std::filesystem;

// Gives each test a scratch folder with a home of its own inside, removed with all its contents
// afterwards. Tests call make() themselves, so the files they lay out first are in place when
// XdgFolders is created.
class XdgFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "xdg-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the string
    // holds the real path only after the call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch = pattern;
    home = scratch + "/home";
    fs::create_directories(home + "/.config");
  }
  void TearDown() override { fs::remove_all(scratch); }
  // A default argument can't read the member `home`, so an empty optional stands for the usual
  // private root below it.
  std::shared_ptr<XdgFolders> make(std::optional<std::string> root = std::nullopt) {
    return XdgFolders::create({home, home + "/.config", root.value_or(home + "/.cache/tavlio")});
  }
  void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
  }
  // Uses lstat so that a link is reported as itself and not as its target. The mask keeps just the
  // permission bits, which lets the result be compared with values such as 0700.
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }

  std::string scratch, home;
};

TEST(UserDirs, ParsesTheXdgFile) {
  // Covers the accepted and the rejected forms together. $HOME is expanded, a trailing slash is
  // dropped and escaped quotes are restored. Values that are not absolute are left out, quoted or
  // not, and the comment and the broken line don't spoil the other entries.
  auto dirs = parseUserDirs(
      "# comment\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"
      "XDG_VIDEOS_DIR=\"/media/films/\"\n"
      "XDG_DESKTOP_DIR=\"$HOME\"\n"
      "XDG_MUSIC_DIR=relative\n"
      "XDG_PICTURES_DIR=\"Pictures\"\n"
      "XDG_TEMPLATES_DIR=\"$HOME/With \\\"Quote\\\"\"\n"
      "broken line\n",
      "/home/u");
  EXPECT_EQ(dirs["XDG_DOWNLOAD_DIR"], "/home/u/Fetched");
  EXPECT_EQ(dirs["XDG_VIDEOS_DIR"], "/media/films");
  EXPECT_EQ(dirs["XDG_DESKTOP_DIR"], "/home/u");
  EXPECT_EQ(dirs["XDG_TEMPLATES_DIR"], "/home/u/With \"Quote\"");
  // Asks with count() because operator[] would insert an empty entry for a missing key.
  EXPECT_FALSE(dirs.count("XDG_MUSIC_DIR"));
  EXPECT_FALSE(dirs.count("XDG_PICTURES_DIR"));
}

TEST_F(XdgFoldersTest, StandardFoldersFollowTheUserDirs) {
  write(home + "/.config/user-dirs.dirs",
        "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\nXDG_VIDEOS_DIR=\"$HOME/Films\"\n"
        "XDG_DESKTOP_DIR=\"$HOME\"\nXDG_PICTURES_DIR=\"$HOME/Gone\"\n");
  fs::create_directories(home + "/Fetched");
  fs::create_directories(home + "/Films");
  // This folder exists, so the empty result for the desktop below comes from the entry that points
  // at home itself and not from a missing folder. Documents has no entry in the file and falls
  // back to the folder of that name in home.
  fs::create_directories(home + "/Desktop");
  fs::create_directories(home + "/Documents");
  auto folders = make();
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->standardFolder(StandardFolder::downloads), home + "/Fetched");
  EXPECT_EQ(folders->standardFolder(StandardFolder::movies), home + "/Films");
  EXPECT_EQ(folders->standardFolder(StandardFolder::documents), home + "/Documents");
  EXPECT_EQ(folders->standardFolder(StandardFolder::desktop), std::nullopt);   // turned off
  EXPECT_EQ(folders->standardFolder(StandardFolder::pictures), std::nullopt);  // missing
  EXPECT_EQ(folders->homeFolder(), home);
}

TEST_F(XdgFoldersTest, PrivateFolderIsTheUsersAloneAndStartsEmpty) {
  std::string root = home + "/.cache/tavlio";
  // Leaves an old file and, with the chmod below, a root that others can read, both before
  // create() runs. Creating the XdgFolders has to empty the incoming folder and tighten the mode
  // of a root that already exists.
  write(root + "/incoming/kestrow-OLD", "left over");
  chmod(root.c_str(), 0755);
  auto folders = make();
  ASSERT_TRUE(folders);
  EXPECT_EQ(modeOf(root), 0700u);
  EXPECT_EQ(modeOf(folders->incomingFolder()), 0700u);
  EXPECT_FALSE(fs::exists(root + "/incoming/kestrow-OLD"));

  auto created = folders->createIncoming("kestrow-A");
  ASSERT_TRUE(created.ok());
  EXPECT_EQ(modeOf(created.value().path), 0600u);
  EXPECT_TRUE(created.value().file->write(toBytes("data")).ok());
  EXPECT_TRUE(created.value().file->close().ok());
  // Exclusive: an existing name (or a planted link) is never opened.
  auto again = folders->createIncoming("kestrow-A");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), FsError::exists);
  // The link's target doesn't exist, so an open that followed the link would create it. Checking
  // that the target is still missing proves more than the failed call alone.
  fs::create_symlink(scratch + "/target", folders->incomingFolder() + "/kestrow-B");
  EXPECT_FALSE(folders->createIncoming("kestrow-B").ok());
  EXPECT_FALSE(fs::exists(scratch + "/target"));
  // A name that would climb out of the incoming folder is refused.
  EXPECT_FALSE(folders->createIncoming("../escape").ok());
}

// Creation still succeeds when the private root is a link, but the incoming folder is then placed
// somewhere else. Nothing is written through the link, and the replacement root gets the same 0700
// mode.
TEST_F(XdgFoldersTest, LinkedPrivateRootIsRefused) {
  fs::create_directories(scratch + "/elsewhere");
  fs::create_directories(home + "/.cache");
  fs::create_symlink(scratch + "/elsewhere", home + "/.cache/tavlio");
  auto folders = make();
  ASSERT_TRUE(folders);
  EXPECT_FALSE(folders->incomingFolder().starts_with(home + "/.cache/tavlio"));
  EXPECT_TRUE(fs::is_empty(scratch + "/elsewhere"));
  EXPECT_EQ(modeOf(fs::path(folders->incomingFolder()).parent_path().string()), 0700u);
  // The replacement root need not lie inside the scratch folder, where TearDown would remove it,
  // so the test deletes it here. The incoming folder is one level below that root, hence
  // parent_path().
  fs::remove_all(fs::path(folders->incomingFolder()).parent_path());
}

TEST_F(XdgFoldersTest, MoveNeverReplaces) {
  auto folders = make();
  ASSERT_TRUE(folders);
  write(home + "/Downloads/taken.txt", "mine");
  auto created = folders->createIncoming("kestrow-M");
  ASSERT_TRUE(created.ok());
  created.value().file->write(toBytes("theirs"));
  created.value().file->close();
  auto moved = folders->moveNoReplace(created.value().path, home + "/Downloads/taken.txt");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error(), FsError::exists);
  // Reads the destination back, since an error code alone would not show that the old contents
  // survived.
  std::ifstream kept(home + "/Downloads/taken.txt");
  std::string text((std::istreambuf_iterator<char>(kept)), {});
  EXPECT_EQ(text, "mine");
  // Moves the same source again to a free name. This works only because the refused move left the
  // incoming file where it was.
  EXPECT_TRUE(folders->moveNoReplace(created.value().path, home + "/Downloads/free.txt").ok());
  EXPECT_TRUE(fs::exists(home + "/Downloads/free.txt"));
  EXPECT_FALSE(fs::exists(created.value().path));
}

TEST_F(XdgFoldersTest, ListingReadsAttributes) {
  auto folders = make();
  ASSERT_TRUE(folders);
  write(home + "/Docs/a.txt", "12345");
  write(home + "/Docs/.hidden", "x");
  fs::create_directories(home + "/Docs/sub");
  fs::create_symlink(home + "/nowhere", home + "/Docs/dangling");
  auto items = folders->list(home + "/Docs");
  ASSERT_TRUE(items.ok());
  // The info is optional because an item can be listed without readable attributes. The link to
  // nowhere is such a case: its name appears, but there is no info for it.
  std::map<std::string, std::optional<ItemInfo>> byName;
  for (auto& item : items.value())
    byName[item.name] = item.info;
  // Hidden items and broken links count too, which makes four. Hidden ones are only flagged here,
  // and leaving them out is up to the caller.
  ASSERT_EQ(byName.size(), 4u);
  EXPECT_EQ(byName["a.txt"]->size, 5);
  EXPECT_TRUE(byName["a.txt"]->modified.has_value());
  EXPECT_TRUE(byName[".hidden"]->isHidden);
  EXPECT_TRUE(byName["sub"]->isDirectory);
  EXPECT_FALSE(byName["dangling"].has_value());
  EXPECT_FALSE(folders->list(home + "/missing").ok());
}

TEST(PosixFiles, FullDiskIsReported) {
  // On Linux, /dev/full fails each write with "no space left", so the error mapping can be tested
  // without filling a disk. Systems without the device skip the test.
  int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    GTEST_SKIP() << "no /dev/full";
  auto file = makePosixWritable(fd);
  auto written = file->write(toBytes("data"));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), FsError::noSpace);
}

}  // namespace
}  // namespace tavlio
