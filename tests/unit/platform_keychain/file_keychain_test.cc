#include "platform/linux/keychain/file_keychain.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/linux/keychain/linux_keychain.h"
#include "platform/sim/memory_keychain.h"
#include "protocol/secure_channel.h"
#include "server/host_identity.h"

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

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in the folder other than the keychain file itself.
std::set<std::string> asideNames(const std::string& dir) {
  std::set<std::string> names;
  for (const std::string& name : listDirectory(dir))
    if (name.rfind("keychain.json.unreadable-", 0) == 0)
      names.insert(name);
  return names;
}

// A file of this user's that others may read still holds this user's items: it is made private
// and used, never replaced.
TEST_F(FileKeychainTest, SharedFileOfThisUserIsMadePrivateAndKept) {
  for (mode_t mode : {0644, 0640, 0604, 0660}) {
    SCOPED_TRACE(std::to_string(mode));
    std::system(("rm -rf '" + dir + "'").c_str());
    ASSERT_TRUE(FileKeychain(dir).add("svc", "acct", secret));
    ASSERT_EQ(::chmod(file().c_str(), mode), 0);
    FileKeychain keychain(dir);
    auto found = keychain.lookup("svc", "acct");
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(*found, secret);
    EXPECT_EQ(modeOf(file()) & 07777, 0600u);
    EXPECT_TRUE(asideNames(dir).empty());
  }
}

struct BadFileCase {
  const char* name;
  void (*make)(const std::string& file, const std::string& elsewhere);
};

// What may hold the user's items but cannot be read now makes lookups fail (not "absent"), and
// writes refuse and leave it exactly as it was.
TEST_F(FileKeychainTest, FilesThatCannotBeReadAreNeitherAbsentNorReplaced) {
  const BadFileCase cases[] = {
      {"owned by another user",
       [](const std::string& file, const std::string&) {
         FileKeychain(std::string(file.substr(0, file.rfind('/')))).add("svc", "acct", Bytes{1});
         ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
       }},
      {"shared and owned by another user",
       [](const std::string& file, const std::string&) {
         FileKeychain(std::string(file.substr(0, file.rfind('/')))).add("svc", "acct", Bytes{1});
         ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
         ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
       }},
      {"a symlink to a private file",
       [](const std::string& file, const std::string& elsewhere) {
         std::string otherDir = elsewhere + "/real";
         FileKeychain(otherDir).add("svc", "acct", Bytes{1});
         ASSERT_EQ(::symlink((otherDir + "/keychain.json").c_str(), file.c_str()), 0);
       }},
      {"a folder", [](const std::string& file,
                      const std::string&) { ASSERT_EQ(::mkdir(file.c_str(), 0700), 0); }},
      {"not JSON",
       [](const std::string& file, const std::string&) { writeFile(file, "{not json", 0600); }},
      {"JSON of another shape",
       [](const std::string& file, const std::string&) {
         writeFile(file, R"({"version":1,"items":{"service":"svc"}})", 0600);
       }},
      {"larger than a keychain file",
       [](const std::string& file, const std::string&) {
         writeFile(file, R"({"items":[)" + std::string(2 << 20, ' ') + "]}", 0600);
       }},
      {"larger and shared",
       [](const std::string& file, const std::string&) {
         writeFile(file, std::string(2 << 20, 'x'), 0644);
       }},
  };
  for (const BadFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::system(
        ("rm -rf '" + root + "'/* && mkdir -p '" + dir + "' && chmod 0700 '" + dir + "'").c_str());
    c.make(file(), root);
    struct stat before;
    ASSERT_EQ(::lstat(file().c_str(), &before), 0);
    std::string content = S_ISREG(before.st_mode) ? readWhole(file()) : "";
    FileKeychain keychain(dir);
    auto found = keychain.lookup("svc", "acct");
    ASSERT_FALSE(found.ok());
    EXPECT_NE(found.error().find(file()), std::string::npos) << found.error();
    EXPECT_FALSE(keychain.add("svc", "acct", secret));
    EXPECT_FALSE(keychain.remove("svc", "acct"));
    // The identity loaded meanwhile serves this run only.
    SigningKey key = loadHostIdentity(keychain);
    EXPECT_FALSE(readHostIdentity(keychain).ok());
    struct stat after;
    ASSERT_EQ(::lstat(file().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(readWhole(file()), content);
    }
    EXPECT_TRUE(asideNames(dir).empty());
    if (S_ISLNK(before.st_mode)) {  // the target was not written through
      EXPECT_EQ(FileKeychain(root + "/real").find("svc", "acct"), Bytes{1});
    }
  }
}

// What cannot hold items (a fifo), or a file with some damaged entries, is moved aside, kept
// whole, before the next write puts a private regular file in its place; the items that could be
// read are carried over.
TEST_F(FileKeychainTest, DamagedFilesAreKeptAsideBeforeTheyAreReplaced) {
  const BadFileCase cases[] = {
      {"a fifo", [](const std::string& file,
                    const std::string&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"damaged entries beside a good one",
       [](const std::string& file, const std::string&) {
         writeFile(file,
                   R"({"items":[{"service":"svc","account":"bad64","value":"*"},)"
                   R"({"service":"svc","account":"kept","value":"AQI="},)"
                   R"({"service":"svc","account":"number","value":7},)"
                   R"({"service":7,"account":"acct"}, 3]})",
                   0600);
       }},
  };
  for (const BadFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::system(
        ("rm -rf '" + root + "'/* && mkdir -p '" + dir + "' && chmod 0700 '" + dir + "'").c_str());
    c.make(file(), root);
    struct stat before;
    ASSERT_EQ(::lstat(file().c_str(), &before), 0);
    std::string content = S_ISREG(before.st_mode) ? readWhole(file()) : "";
    FileKeychain keychain(dir);
    auto found = keychain.lookup("svc", "acct");
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_FALSE(*found);
    EXPECT_TRUE(asideNames(dir).empty());  // reading moves nothing
    ASSERT_TRUE(keychain.add("svc", "new", secret));
    auto aside = asideNames(dir);
    ASSERT_EQ(aside.size(), 1u);
    struct stat kept;
    ASSERT_EQ(::lstat((dir + "/" + *aside.begin()).c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, before.st_ino);
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(readWhole(dir + "/" + *aside.begin()), content);
      EXPECT_EQ(keychain.find("svc", "kept"), (Bytes{1, 2}));
    }
    mode_t mode = modeOf(file());
    EXPECT_TRUE(S_ISREG(mode));
    EXPECT_EQ(mode & 07777, 0600u);
    EXPECT_EQ(keychain.find("svc", "new"), secret);
    // The next write has nothing left to keep aside.
    ASSERT_TRUE(keychain.add("svc", "more", secret));
    EXPECT_EQ(asideNames(dir).size(), 1u);
  }
}

// An item whose own entry is damaged exists: it reads as unreadable, not absent, and nothing
// overwrites or removes it.
TEST_F(FileKeychainTest, ItemWithADamagedEntryIsUnreadableNotAbsent) {
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && chmod 0700 '" + dir + "'").c_str()), 0);
  const std::string text = R"({"items":[{"service":"svc","account":"bad64","value":"*"},)"
                           R"({"service":"svc","account":"kept","value":"AQI="},)"
                           R"({"service":"svc","account":"number","value":7}]})";
  writeFile(file(), text, 0600);
  FileKeychain keychain(dir);
  EXPECT_EQ(keychain.find("svc", "kept"), (Bytes{1, 2}));
  for (const char* account : {"bad64", "number"}) {
    SCOPED_TRACE(account);
    EXPECT_FALSE(keychain.lookup("svc", account).ok());
    EXPECT_FALSE(keychain.add("svc", account, secret));
    EXPECT_FALSE(keychain.remove("svc", account));
  }
  EXPECT_EQ(readWhole(file()), text);
  EXPECT_TRUE(asideNames(dir).empty());
}

TEST_F(FileKeychainTest, IdentityInAFileThatCannotBeReadIsKeptAcrossLaunches) {
  FileKeychain first(dir);
  SigningKey key = loadHostIdentity(first);
  ASSERT_EQ(::chown(file().c_str(), kOtherUser, kOtherUser), 0);
  FileKeychain second(dir);
  EXPECT_NE(loadHostIdentity(second).publicKey(), key.publicKey());  // this run only
  ASSERT_EQ(::chown(file().c_str(), geteuid(), getegid()), 0);
  EXPECT_EQ(loadHostIdentity(second).publicKey(), key.publicKey());
}

TEST_F(FileKeychainTest, WritesLeaveNoTemporaryFiles) {
  FileKeychain keychain(dir);
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(keychain.add("svc", "acct" + std::to_string(i), secret));
  ASSERT_TRUE(keychain.remove("svc", "acct0"));
  EXPECT_EQ(listDirectory(dir), std::set<std::string>{"keychain.json"});
}

TEST_F(FileKeychainTest, FailedWriteLeavesNoTemporaryFileAndReportsFailure) {
  // A folder where the file should be: nothing replaces it.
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

// Without a chosen folder the host looks in its data folder as well as the desktop's secret
// store; a file there that cannot be read is an error for the whole keychain, not an absence.
TEST_F(FileKeychainTest, DesktopKeychainDoesNotTakeAnUnreadableFileForAnAbsentOne) {
  const char* savedXdg = std::getenv("XDG_DATA_HOME");
  const char* savedBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string xdg = savedXdg ? savedXdg : "";
  std::string bus = savedBus ? savedBus : "";
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  std::unique_ptr<Keychain> keychain = makeLinuxKeychain(std::nullopt);
  SigningKey key = loadHostIdentity(*keychain);
  EXPECT_EQ(FileKeychain(dir).find(kIdentityService, kHostAccount),
            Bytes(key.raw().data(), key.raw().data() + 32));
  ASSERT_EQ(::chown(file().c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_FALSE(readHostIdentity(*keychain).ok());
  EXPECT_FALSE(keychain->add("svc", "acct", secret));
  ASSERT_EQ(::chown(file().c_str(), geteuid(), getegid()), 0);
  EXPECT_EQ(loadHostIdentity(*keychain).publicKey(), key.publicKey());
  savedXdg ? ::setenv("XDG_DATA_HOME", xdg.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
  savedBus ? ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1)
           : ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// The secret store and the file together: an identity kept in either is found; a secret store
// that cannot be read now (locked, failing, or running but unusable) is never taken for one that
// lacks the identity, so the host neither makes nor stores a new one.
TEST_F(FileKeychainTest, DesktopKeychainNeverTakesAnUnreadableSecretStoreForAnEmptyOne) {
  SigningKey key = SigningKey::generate();
  const Bytes raw(key.raw().data(), key.raw().data() + 32);
  const auto service = kIdentityService;
  const auto account = kHostAccount;

  // Kept in the secret store; the store fails for a while.
  auto store = std::make_unique<MemoryKeychain>();
  MemoryKeychain* s = store.get();
  s->preset(service, account, raw);
  auto keychain = makeDesktopKeychain(std::move(store), "", dir);
  s->setFailFinds(true);
  EXPECT_FALSE(readHostIdentity(*keychain).ok());
  loadHostIdentity(*keychain);
  EXPECT_EQ(s->peek(service, account), raw);
  EXPECT_FALSE(FileKeychain(dir).find(service, account)) << "a new identity went to the file";
  s->setFailFinds(false);
  EXPECT_EQ(loadHostIdentity(*keychain).publicKey(), key.publicKey());

  // A secret store that runs but cannot be used: unknown, unless the file has the identity.
  auto unusable = makeDesktopKeychain(nullptr, "the desktop's secret store is locked", dir);
  auto read = readHostIdentity(*unusable);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().find("locked"), std::string::npos) << read.error();
  EXPECT_FALSE(unusable->add(service, account, raw));
  ASSERT_TRUE(FileKeychain(dir).add(service, account, raw));
  EXPECT_EQ(loadHostIdentity(*unusable).publicKey(), key.publicKey());

  // Made while the secret store was away, the identity in the file is found once it is back.
  auto back = std::make_unique<MemoryKeychain>();
  MemoryKeychain* b = back.get();
  auto again = makeDesktopKeychain(std::move(back), "", dir);
  EXPECT_EQ(loadHostIdentity(*again).publicKey(), key.publicKey());
  EXPECT_EQ(b->addCount(), 0);
}

TEST_F(FileKeychainTest, HostIdentityPersistsAcrossLaunches) {
  FileKeychain first(dir);
  SigningKey key = loadHostIdentity(first);
  FileKeychain second(dir);
  EXPECT_EQ(loadHostIdentity(second).publicKey(), key.publicKey());
  // A damaged item (31 bytes) is replaced by a fresh key that then persists.
  ASSERT_TRUE(
      second.add(kIdentityService, kHostAccount, Bytes(31, 1)));
  SigningKey replaced = loadHostIdentity(second);
  EXPECT_NE(replaced.publicKey(), key.publicKey());
  EXPECT_EQ(loadHostIdentity(first).publicKey(), replaced.publicKey());
}

}  // namespace
}  // namespace tavlio
