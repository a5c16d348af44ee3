// XdgFolders on the real file system, inside a scratch folder of the test's own.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include <gtest/gtest.h>

#include "platform/linux/xdg/posix_files.h"
#include "platform/linux/xdg/xdg_folders.h"
#include "platform/linux/xdg/xdg_user_dirs.h"
#include "services/files/folder_listing.h"

namespace tavlio {
namespace {

namespace fs = std::filesystem;

class XdgFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "xdg-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch = pattern;
    home = scratch + "/home";
    fs::create_directories(home + "/.config");
  }
  void TearDown() override { fs::remove_all(scratch); }
  std::shared_ptr<XdgFolders> make(std::optional<std::string> root = std::nullopt,
                                   std::optional<std::string> tempRoot = std::nullopt) {
    return XdgFolders::create({home, home + "/.config", root.value_or(home + "/.cache/tavlio"),
                               tempRoot.value_or(scratch)});
  }
  // A received file in the private folder, ready to be placed.
  std::string incomingFile(XdgFolders& folders, const std::string& name, const std::string& text) {
    auto created = folders.createIncoming(name);
    EXPECT_TRUE(created.ok());
    created.value().file->write(toBytes(text));
    created.value().file->close();
    return created.value().path;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
  }
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
  }

  std::string scratch, home;
};

TEST(UserDirs, ParsesTheXdgFile) {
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
  EXPECT_FALSE(dirs.count("XDG_MUSIC_DIR"));
  EXPECT_FALSE(dirs.count("XDG_PICTURES_DIR"));
}

TEST_F(XdgFoldersTest, StandardFoldersFollowTheUserDirs) {
  write(home + "/.config/user-dirs.dirs",
        "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\nXDG_VIDEOS_DIR=\"$HOME/Films\"\n"
        "XDG_DESKTOP_DIR=\"$HOME\"\nXDG_PICTURES_DIR=\"$HOME/Gone\"\n");
  fs::create_directories(home + "/Fetched");
  fs::create_directories(home + "/Films");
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
  fs::create_symlink(scratch + "/target", folders->incomingFolder() + "/kestrow-B");
  EXPECT_FALSE(folders->createIncoming("kestrow-B").ok());
  EXPECT_FALSE(fs::exists(scratch + "/target"));
  EXPECT_FALSE(folders->createIncoming("../escape").ok());
}

TEST_F(XdgFoldersTest, LinkedPrivateRootIsRefused) {
  fs::create_directories(scratch + "/elsewhere");
  fs::create_directories(home + "/.cache");
  fs::create_symlink(scratch + "/elsewhere", home + "/.cache/tavlio");
  auto folders = make();
  ASSERT_TRUE(folders);
  EXPECT_FALSE(folders->incomingFolder().starts_with(home + "/.cache/tavlio"));
  EXPECT_TRUE(fs::is_empty(scratch + "/elsewhere"));
  EXPECT_EQ(modeOf(fs::path(folders->incomingFolder()).parent_path().string()), 0700u);
  fs::remove_all(fs::path(folders->incomingFolder()).parent_path());
}

TEST_F(XdgFoldersTest, PlacingNeverReplacesAndNumbers) {
  auto folders = make();
  ASSERT_TRUE(folders);
  write(home + "/Downloads/From Ana/taken.txt", "mine");
  auto names = [](int n) {
    return n == 1 ? std::string("taken.txt") : "taken " + std::to_string(n) + ".txt";
  };
  std::string first = incomingFile(*folders, "kestrow-M", "theirs");
  auto placed = folders->placeInFolder(first, home + "/Downloads", "From Ana", names);
  ASSERT_TRUE(placed.ok());
  EXPECT_EQ(placed.value(), "taken 2.txt");
  EXPECT_EQ(read(home + "/Downloads/From Ana/taken.txt"), "mine");
  EXPECT_EQ(read(home + "/Downloads/From Ana/taken 2.txt"), "theirs");
  EXPECT_FALSE(fs::exists(first));
  // A missing Downloads and device folder are made.
  std::string second = incomingFile(*folders, "kestrow-N", "new");
  auto made = folders->placeInFolder(second, home + "/Elsewhere/Downloads", "From Bo",
                                     [](int n) { return n == 1 ? "a.txt" : ""; });
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(read(home + "/Elsewhere/Downloads/From Bo/a.txt"), "new");
  // Every name taken: exists, and the file stays where it was.
  std::string third = incomingFile(*folders, "kestrow-O", "x");
  auto full = folders->placeInFolder(third, home + "/Elsewhere/Downloads", "From Bo",
                                     [](int n) { return n == 1 ? "a.txt" : ""; });
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), FsError::exists);
  EXPECT_TRUE(fs::exists(third));
}

// Where Downloads is shared, someone may plant "From <name>" as a link to a folder of theirs (or
// a file): nothing received may go through it.
TEST_F(XdgFoldersTest, ALinkedDeviceFolderIsRefused) {
  auto folders = make();
  ASSERT_TRUE(folders);
  fs::create_directories(home + "/Downloads");
  fs::create_directories(scratch + "/planted");
  fs::create_symlink(scratch + "/planted", home + "/Downloads/From Ana");
  write(scratch + "/planted-file", "");
  fs::create_symlink(scratch + "/planted-file", home + "/Downloads/From Bo");
  for (const char* device : {"From Ana", "From Bo"}) {
    std::string temp = incomingFile(*folders, std::string("kestrow-") + device, "secret");
    auto placed = folders->placeInFolder(temp, home + "/Downloads", device,
                                         [](int n) { return n == 1 ? "doc.txt" : ""; });
    ASSERT_FALSE(placed.ok()) << device;
    EXPECT_EQ(placed.error(), FsError::permission) << device;
    EXPECT_TRUE(fs::exists(temp)) << device;
  }
  EXPECT_TRUE(fs::is_empty(scratch + "/planted"));
  EXPECT_FALSE(folders->placeInFolder(incomingFile(*folders, "kestrow-x", "x"),
                                      home + "/Downloads", "..",
                                      [](int n) { return n == 1 ? "doc.txt" : ""; })
                   .ok());
}

// Across disks the file is copied beside the target and then named, never replaced.
TEST_F(XdgFoldersTest, PlacingAcrossDisksCopies) {
  struct stat a {}, b {};
  if (stat("/dev/shm", &b) != 0 || stat(scratch.c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  std::string pattern = "/dev/shm/xdg-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  auto folders = make(pattern + "/private");
  ASSERT_TRUE(folders);
  write(home + "/Downloads/From Ana/c.txt", "mine");
  std::string temp = incomingFile(*folders, "kestrow-C", "copied");
  auto placed = folders->placeInFolder(temp, home + "/Downloads", "From Ana", [](int n) {
    return n == 1 ? std::string("c.txt") : n == 2 ? std::string("c 2.txt") : std::string();
  });
  ASSERT_TRUE(placed.ok());
  EXPECT_EQ(placed.value(), "c 2.txt");
  EXPECT_EQ(read(home + "/Downloads/From Ana/c 2.txt"), "copied");
  EXPECT_EQ(read(home + "/Downloads/From Ana/c.txt"), "mine");
  EXPECT_FALSE(fs::exists(temp));
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(home + "/Downloads/From Ana"))
    entries += !e.path().filename().string().empty();
  EXPECT_EQ(entries, 2u) << "a staging file was left behind";
  fs::remove_all(pattern);
}

// The usual private folder made impossible (its incoming or outgoing part a plain file or a
// link): a private folder of this run stands in, and says so.
TEST_F(XdgFoldersTest, ImpossiblePrivateFoldersFallBackToATemporaryOne) {
  std::string root = home + "/.cache/tavlio";
  for (const char* blocked : {"incoming", "outgoing"}) {
    fs::remove_all(root);
    fs::create_directories(root);
    write(root + "/" + blocked, "a plain file in the way");
    auto folders = make();
    ASSERT_TRUE(folders) << blocked;
    EXPECT_FALSE(folders->incomingFolder().starts_with(root)) << blocked;
    EXPECT_TRUE(folders->incomingFolder().starts_with(scratch + "/tavlio-")) << blocked;
    EXPECT_NE(folders->fallbackNote().find(root), std::string::npos) << folders->fallbackNote();
    EXPECT_EQ(modeOf(fs::path(folders->incomingFolder()).parent_path().string()), 0700u);
    auto created = folders->createIncoming("kestrow-F");
    ASSERT_TRUE(created.ok()) << blocked;
    EXPECT_TRUE(folders->writeOutgoing("shot.png", toBytes("png")).ok()) << blocked;
  }
  // The usual folder works: no note.
  fs::remove_all(root);
  auto usual = make();
  ASSERT_TRUE(usual);
  EXPECT_TRUE(usual->fallbackNote().empty());
  EXPECT_TRUE(usual->incomingFolder().starts_with(root));
}

TEST_F(XdgFoldersTest, NoPrivateFolderAnywhereIsNull) {
  std::string root = home + "/.cache/tavlio";
  fs::create_directories(root);
  write(root + "/incoming", "");
  EXPECT_EQ(make(std::nullopt, scratch + "/no/such/folder"), nullptr);
}

// A requested FIFO, socket, device node or link loop is refused at once: never opened in a way
// that could block (a FIFO without a writer) or act on a device.
TEST_F(XdgFoldersTest, OnlyRegularFilesAreOpenedAndNothingBlocks) {
  auto folders = make();
  ASSERT_TRUE(folders);
  std::string dir = home + "/Special";
  fs::create_directories(dir);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sockPath = dir + "/sock";
  ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sockPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  fs::create_symlink("/dev/zero", dir + "/device");
  fs::create_symlink(dir + "/loop-b", dir + "/loop-a");
  fs::create_symlink(dir + "/loop-a", dir + "/loop-b");
  write(dir + "/real.txt", "hello");
  fs::create_symlink(dir + "/real.txt", dir + "/link-to-real");

  for (const char* name : {"fifo", "sock", "device", "loop-a"}) {
    std::string path = dir + "/" + name;
    auto opening = std::async(std::launch::async, [&] { return folders->openRead(path); });
    if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let the blocked open finish so the test can end.
      int writer = open((dir + "/fifo").c_str(), O_WRONLY | O_NONBLOCK);
      opening.wait();
      close(writer);
      FAIL() << name << ": openRead blocked";
    }
    auto opened = opening.get();
    ASSERT_FALSE(opened.ok()) << name;
    EXPECT_EQ(opened.error(), FsError::notRegular) << name;
    auto info = folders->info(path);
    ASSERT_TRUE(info.has_value()) << name;
    EXPECT_TRUE(info->isSpecial) << name;
  }
  close(sock);
  // A link to a regular file is followed on purpose, and reads normally.
  auto linked = folders->openRead(dir + "/link-to-real");
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(linked.value()->size(), 5);
  EXPECT_EQ(linked.value()->read(100).value(), toBytes("hello"));
  auto folder = folders->openRead(dir);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), FsError::isDirectory);

  // Listed, the special items are marked so, and a listing leaves them out.
  auto items = folders->list(dir);
  ASSERT_TRUE(items.ok());
  std::map<std::string, std::optional<ItemInfo>> byName;
  for (auto& item : items.value())
    byName[item.name] = item.info;
  for (const char* name : {"fifo", "sock", "device", "loop-a", "loop-b"}) {
    ASSERT_TRUE(byName[name].has_value()) << name;
    EXPECT_TRUE(byName[name]->isSpecial) << name;
  }
  EXPECT_FALSE(byName["real.txt"]->isSpecial);
  EXPECT_FALSE(byName["link-to-real"]->isSpecial);
  FolderListing listing = buildFolderListing(*folders, dir, "host");
  std::vector<std::string> shown;
  for (const FolderEntry& e : listing.entries)
    shown.push_back(e.name);
  EXPECT_EQ(shown, (std::vector<std::string>{"link-to-real", "real.txt"}));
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
  std::map<std::string, std::optional<ItemInfo>> byName;
  for (auto& item : items.value())
    byName[item.name] = item.info;
  ASSERT_EQ(byName.size(), 4u);
  EXPECT_EQ(byName["a.txt"]->size, 5);
  EXPECT_TRUE(byName["a.txt"]->modified.has_value());
  EXPECT_TRUE(byName[".hidden"]->isHidden);
  EXPECT_TRUE(byName["sub"]->isDirectory);
  // A link that leads nowhere is no file to send.
  ASSERT_TRUE(byName["dangling"].has_value());
  EXPECT_TRUE(byName["dangling"]->isSpecial);
  EXPECT_FALSE(folders->list(home + "/missing").ok());
}

TEST(PosixFiles, FullDiskIsReported) {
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
