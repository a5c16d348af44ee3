#include "platform/linux/keychain/file_keychain.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "platform/linux/keychain/linux_keychain.h"
#include "protocol/secure_channel.h"

namespace tavlio {
namespace {

constexpr uid_t kOtherUser = 65534;

mode_t modeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

std::set<std::string> listDirectory(const std::string& path) {
  std::set<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr)
    return names;
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..")
      names.insert(name);
  }
  ::closedir(dir);
  return names;
}

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

class FileKeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavlio-keychain-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    dir = root + "/data/tavlio";
  }
  void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }

  std::string file() const { return dir + "/keychain.json"; }

  std::string root;
  std::string dir;
  const Bytes secret{0x00, 0x01, 0xff, 0x7f, 0x00, 0x80};
};

TEST_F(FileKeychainTest, RoundTripAcrossInstances) {
  {
    FileKeychain keychain(dir);
    EXPECT_FALSE(keychain.find("svc", "acct"));
    EXPECT_FALSE(keychain.remove("svc", "acct"));
    ASSERT_TRUE(keychain.add("svc", "acct", secret));
    ASSERT_TRUE(keychain.add("svc", "other", Bytes{9}));
    ASSERT_TRUE(keychain.add("svc2", "acct", Bytes(32, 3)));
    EXPECT_EQ(keychain.find("svc", "acct"), secret);
  }
  FileKeychain again(dir);
  EXPECT_EQ(again.find("svc", "acct"), secret);
  EXPECT_EQ(again.find("svc", "other"), Bytes{9});
  EXPECT_EQ(again.find("svc2", "acct"), Bytes(32, 3));

  ASSERT_TRUE(again.add("svc", "acct", Bytes{1, 2}));  // replaces
  EXPECT_EQ(again.find("svc", "acct"), (Bytes{1, 2}));
  EXPECT_TRUE(again.remove("svc", "acct"));
  EXPECT_FALSE(again.find("svc", "acct"));
  EXPECT_EQ(again.find("svc", "other"), Bytes{9});
}

TEST_F(FileKeychainTest, EmptyValueRoundTrips) {
  // Wiping an empty value must not hand a null pointer to explicit_bzero (UBSan reports it).
  FileKeychain keychain(dir);
  ASSERT_TRUE(keychain.add("svc", "empty", Bytes{}));
  EXPECT_EQ(keychain.find("svc", "empty"), Bytes{});
  EXPECT_TRUE(keychain.remove("svc", "empty"));
  EXPECT_FALSE(keychain.find("svc", "empty"));
}

TEST_F(FileKeychainTest, FolderIs0700AndFileIs0600WhateverTheUmask) {
  mode_t old = ::umask(0);
  FileKeychain keychain(dir);
  bool added = keychain.add("svc", "acct", secret);
  ::umask(old);
  ASSERT_TRUE(added);
  EXPECT_EQ(modeOf(dir) & 07777, 0700u);
  EXPECT_TRUE(S_ISREG(modeOf(file())));
  EXPECT_EQ(modeOf(file()) & 07777, 0600u);
}

// A folder the user chose keeps its mode; one that others may write to is refused, since they
// could replace the file.
TEST_F(FileKeychainTest, ExistingFolderIsUsedOnlyIfOthersCannotWriteToIt) {
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && chmod 0755 '" + dir + "'").c_str()), 0);
  FileKeychain keychain(dir);
  ASSERT_TRUE(keychain.add("svc", "acct", secret));
  EXPECT_EQ(modeOf(dir) & 07777, 0755u);
  EXPECT_EQ(modeOf(file()) & 07777, 0600u);

  for (mode_t mode : {0777, 0775, 0757}) {
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
    EXPECT_FALSE(keychain.add("svc", "acct", Bytes{1})) << std::oct << mode;
  }
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  EXPECT_EQ(keychain.find("svc", "acct"), secret);
}

TEST_F(FileKeychainTest, FolderOfAnotherUserIsRefused) {
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && chmod 0700 '" + dir + "'").c_str()), 0);
  ASSERT_EQ(::chown(dir.c_str(), kOtherUser, kOtherUser), 0);
  FileKeychain keychain(dir);
  EXPECT_FALSE(keychain.add("svc", "acct", secret));
  EXPECT_TRUE(listDirectory(dir).empty());
}

struct BadFileCase {
  const char* name;
  void (*make)(const std::string& file, const std::string& elsewhere);
};

// Each leaves something at the keychain's path that must not be trusted: it reads as missing,
// and the next write puts a private regular file in its place.
TEST_F(FileKeychainTest, UntrustworthyFilesAreTreatedAsMissingAndReplaced) {
  const BadFileCase cases[] = {
      {"readable by others",
       [](const std::string& file, const std::string&) {
         FileKeychain(std::string(file.substr(0, file.rfind('/')))).add("svc", "acct", Bytes{1});
         ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
       }},
      {"readable by the group",
       [](const std::string& file, const std::string&) {
         FileKeychain(std::string(file.substr(0, file.rfind('/')))).add("svc", "acct", Bytes{1});
         ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
       }},
      {"owned by another user",
       [](const std::string& file, const std::string&) {
         FileKeychain(std::string(file.substr(0, file.rfind('/')))).add("svc", "acct", Bytes{1});
         ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
       }},
      {"a symlink to a private file",
       [](const std::string& file, const std::string& elsewhere) {
         std::string otherDir = elsewhere + "/real";
         FileKeychain(otherDir).add("svc", "acct", Bytes{1});
         ASSERT_EQ(::symlink((otherDir + "/keychain.json").c_str(), file.c_str()), 0);
       }},
      {"a fifo", [](const std::string& file,
                    const std::string&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"not JSON",
       [](const std::string& file, const std::string&) { writeFile(file, "{not json", 0600); }},
      {"JSON of another shape",
       [](const std::string& file, const std::string&) {
         writeFile(file, R"({"items":[{"service":"svc","account":"acct","value":7}, 3]})", 0600);
       }},
  };
  for (const BadFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::system(
        ("rm -rf '" + root + "'/* && mkdir -p '" + dir + "' && chmod 0700 '" + dir + "'").c_str());
    c.make(file(), root);
    FileKeychain keychain(dir);
    EXPECT_FALSE(keychain.find("svc", "acct"));
    ASSERT_TRUE(keychain.add("svc", "new", secret));
    mode_t mode = modeOf(file());
    EXPECT_TRUE(S_ISREG(mode));
    EXPECT_EQ(mode & 07777, 0600u);
    struct stat st;
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(keychain.find("svc", "new"), secret);
    EXPECT_FALSE(keychain.find("svc", "acct"));  // nothing carried over from the bad file
  }
  // The symlink's target was not written through.
  EXPECT_EQ(FileKeychain(root + "/real").find("svc", "acct"), std::nullopt);
}

TEST_F(FileKeychainTest, SymlinkTargetIsLeftAlone) {
  std::string otherDir = root + "/real";
  ASSERT_TRUE(FileKeychain(otherDir).add("svc", "acct", Bytes{1}));
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && chmod 0700 '" + dir + "'").c_str()), 0);
  ASSERT_EQ(::symlink((otherDir + "/keychain.json").c_str(), file().c_str()), 0);
  FileKeychain keychain(dir);
  ASSERT_TRUE(keychain.add("svc", "acct", secret));
  EXPECT_EQ(FileKeychain(otherDir).find("svc", "acct"), Bytes{1});
}

TEST_F(FileKeychainTest, WritesLeaveNoTemporaryFiles) {
  FileKeychain keychain(dir);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(keychain.add("svc", "acct" + std::to_string(i), secret));
  ASSERT_TRUE(keychain.remove("svc", "acct0"));
  EXPECT_EQ(listDirectory(dir), std::set<std::string>{"keychain.json"});
}

TEST_F(FileKeychainTest, FailedWriteLeavesNoTemporaryFileAndReportsFailure) {
  // A folder where the file should be: the final rename cannot succeed.
  ASSERT_EQ(std::system(("mkdir -p '" + file() + "/inside' && chmod 0700 '" + dir + "'").c_str()),
            0);
  FileKeychain keychain(dir);
  EXPECT_FALSE(keychain.add("svc", "acct", secret));
  EXPECT_EQ(listDirectory(dir), std::set<std::string>{"keychain.json"});
  EXPECT_TRUE(S_ISDIR(modeOf(file())));
}

TEST_F(FileKeychainTest, NamesThatAreNotTextAreRefusedWithoutDamage) {
  FileKeychain keychain(dir);
  ASSERT_TRUE(keychain.add("svc", "acct", secret));
  EXPECT_FALSE(keychain.add("svc", std::string("\xff\xfe", 2), secret));
  EXPECT_EQ(keychain.find("svc", "acct"), secret);
}

TEST_F(FileKeychainTest, DefaultDirectoryFollowsXdgDataHome) {
  const char* savedXdg = std::getenv("XDG_DATA_HOME");
  const char* savedHome = std::getenv("HOME");
  std::string xdg = savedXdg ? savedXdg : "";
  std::string home = savedHome ? savedHome : "";
  ::setenv("XDG_DATA_HOME", "/data/x", 1);
  EXPECT_EQ(FileKeychain::defaultDirectory(), "/data/x/tavlio");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(FileKeychain::defaultDirectory(), "/home/someone/.local/share/tavlio");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(FileKeychain::defaultDirectory(), "/home/someone/.local/share/tavlio");
  savedXdg ? ::setenv("XDG_DATA_HOME", xdg.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
  savedHome ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
}

TEST_F(FileKeychainTest, ChosenDirectoryAlwaysGivesTheFileKeychain) {
  std::unique_ptr<Keychain> keychain = makeLinuxKeychain(dir);
  ASSERT_TRUE(keychain);
  ASSERT_TRUE(keychain->add("svc", "acct", secret));
  EXPECT_EQ(FileKeychain(dir).find("svc", "acct"), secret);
}

TEST_F(FileKeychainTest, HostIdentityPersistsAcrossLaunches) {
  FileKeychain first(dir);
  SigningKey key = SecureChannel::loadIdentity(first);
  FileKeychain second(dir);
  EXPECT_EQ(SecureChannel::loadIdentity(second).publicKey(), key.publicKey());
  // A damaged item (31 bytes) is replaced by a fresh key that then persists.
  ASSERT_TRUE(
      second.add(SecureChannel::kIdentityService, SecureChannel::kHostAccount, Bytes(31, 1)));
  SigningKey replaced = SecureChannel::loadIdentity(second);
  EXPECT_NE(replaced.publicKey(), key.publicKey());
  EXPECT_EQ(SecureChannel::loadIdentity(first).publicKey(), replaced.publicKey());
}

}  // namespace
}  // namespace tavlio
