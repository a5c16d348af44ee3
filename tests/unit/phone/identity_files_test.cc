/*
 * Checks how the phone keeps its identity and its pinned host keys on disk, using real files in a
 * fresh folder for each test. Most tests write or load a file, act through PhoneIdentity or
 * KnownHosts, then look at the file itself or load it again, so that what is in memory and what is
 * stored are both covered. The common rule is that a missing file is a normal first start, while a
 * damaged one is an error and is not replaced.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "phone/known_hosts.h"
#include "phone/phone_identity.h"
#include "phone/private_file.h"

namespace tavlio {
namespace {

// Gives each test its own folder under /tmp, held in root_, and removes it afterwards. Both suites
// in this file are aliases of it.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/phone-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type bits, so a regular file with mode 0100600 compares as 0600.
    return st.st_mode & 0777;
  }
  static void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  // Returns an empty string for an empty file and also for one that cannot be opened, so compare
  // it with known text.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string root_;
};

using IdentityFileTest = TempFolder;

// The parent folders do not exist at the start, so this also covers creating them, with the last
// one closed to other users.
TEST_F(IdentityFileTest, CreatedPrivateOnFirstUseAndReusedAfter) {
  std::string path = root_ + "/config/tavlio-phone/identity.json";
  bool created = false;
  auto first = PhoneIdentity::loadOrCreate(path, "Kitchen Phone", &created);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(created);
  EXPECT_EQ(first->deviceName, "Kitchen Phone");
  EXPECT_TRUE(Uuid::parse(first->deviceID));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(root_ + "/config/tavlio-phone"), 0700u);

  // `created` is still true from the first call, so the false below shows that loadOrCreate sets
  // it on both paths. The new name is ignored because the stored one wins.
  auto second = PhoneIdentity::loadOrCreate(path, "Another Name", &created);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(created);
  EXPECT_EQ(second->deviceID, first->deviceID);
  EXPECT_EQ(second->deviceName, "Kitchen Phone");
  EXPECT_EQ(second->key.publicKey(), first->key.publicKey());
  // The key still signs as the same phone.
  Bytes msg = toBytes("proof");
  EXPECT_TRUE(verifySignature(first->key.publicKey(), msg, second->key.sign(msg)));
}

TEST_F(IdentityFileTest, NoTempFilesAreLeftBehind) {
  std::string path = root_ + "/identity.json";
  ASSERT_TRUE(PhoneIdentity::loadOrCreate(path, "x"));
  std::string listing;
  // The -A option lists dotfiles too, so a hidden temporary file would also show up.
  FILE* p = ::popen(("ls -A '" + root_ + "'").c_str(), "r");
  char buf[256];
  while (fgets(buf, sizeof buf, p))
    listing += buf;
  ::pclose(p);
  EXPECT_EQ(listing, "identity.json\n");
}

TEST_F(IdentityFileTest, DamagedFileIsAnErrorAndIsLeftAlone) {
  const std::string validKey = base64Encode(Bytes(32, 7));  // any 32 bytes are an Ed25519 seed
  const std::string id = "\"deviceID\":\"1C9A7E52-3B4D-4F60-8A21-6E5D4C3B2A19\"";
  const std::string name = "\"deviceName\":\"Phone\"";
  const std::string key = "\"privateKey\":\"" + validKey + "\"";
  // The first three cases break the document as a whole. The others spoil one field and keep the
  // rest valid, so a rejection can only come from that field; the last key, for example, is 31
  // bytes where 32 are needed.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty file", ""},
      {"not JSON", "{deviceID: 1"},
      {"an array", "[]"},
      {"no deviceID", "{" + name + "," + key + "}"},
      {"deviceID not a UUID", "{\"deviceID\":\"phone-1\"," + name + "," + key + "}"},
      {"deviceID a number", "{\"deviceID\":7," + name + "," + key + "}"},
      {"no name", "{" + id + "," + key + "}"},
      {"empty name", "{" + id + ",\"deviceName\":\"\"," + key + "}"},
      {"no key", "{" + id + "," + name + "}"},
      {"key not Base64", "{" + id + "," + name + ",\"privateKey\":\"***\"}"},
      {"key too short",
       "{" + id + "," + name + ",\"privateKey\":\"" + base64Encode(Bytes(31, 1)) + "\"}"},
  };
  std::string path = root_ + "/identity.json";
  for (const auto& c : cases) {
    write(path, c.text);
    // Starts as true so that the check below fails unless a failed load clears it.
    bool created = true;
    auto identity = PhoneIdentity::loadOrCreate(path, "New", &created);
    EXPECT_FALSE(identity) << c.what;
    EXPECT_FALSE(created) << c.what;
    // The error exists only on failure, and EXPECT_FALSE above does not stop the loop. The message
    // must name the path so that the user can find the file.
    if (!identity) {
      EXPECT_NE(identity.error().find(path), std::string::npos) << identity.error();
    }
    EXPECT_EQ(read(path), c.text) << c.what << ": the damaged file was replaced";
  }
  // The same fields, well formed, load.
  write(path, "{" + id + "," + name + "," + key + "}");
  // Guards against the cases above failing for a shared reason, such as a mistake in the common
  // fields.
  auto identity = PhoneIdentity::loadOrCreate(path, "New");
  ASSERT_TRUE(identity) << identity.error();
  EXPECT_EQ(identity->deviceName, "Phone");
}

TEST_F(IdentityFileTest, UnreadablePathIsAnError) {
  std::string path = root_ + "/identity.json";
  // Reading a folder fails even for root, which permission bits would not ensure. The path exists,
  // so this must not be taken for a first use.
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);  // a folder where the file should be
  EXPECT_FALSE(PhoneIdentity::loadOrCreate(path, "x"));
}

TEST_F(IdentityFileTest, SerializedFormRoundTrips) {
  // The quotes need escaping in JSON and the ü takes more than one byte in UTF-8.
  PhoneIdentity identity{"1C9A7E52-3B4D-4F60-8A21-6E5D4C3B2A19", "Name \"quoted\" ü",
                         SigningKey::generate()};
  auto parsed = PhoneIdentity::parse(identity.serialize());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->deviceID, identity.deviceID);
  EXPECT_EQ(parsed->deviceName, identity.deviceName);
  EXPECT_EQ(parsed->key.publicKey(), identity.key.publicKey());
}

using KnownHostsTest = TempFolder;

TEST_F(KnownHostsTest, PinIsWrittenPrivatelyAndReadBack) {
  std::string path = root_ + "/known_hosts.json";
  auto hosts = KnownHosts::load(path);
  ASSERT_TRUE(hosts) << hosts.error();
  EXPECT_EQ(hosts->size(), 0u);
  Bytes key(32, 0xAB), other(32, 0xCD);
  EXPECT_EQ(hosts->check("HOST-1", key), KnownHosts::Check::unknown);
  ASSERT_TRUE(hosts->pin("HOST-1", key, "Desk"));
  EXPECT_EQ(modeOf(path), 0600u);

  // A second load sees only what reached the disk, so these checks do not lean on the first
  // object's memory.
  auto again = KnownHosts::load(path);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->check("HOST-1", key), KnownHosts::Check::matches);
  EXPECT_EQ(again->check("HOST-1", other), KnownHosts::Check::keyChanged);
  // A key counts as changed only against a pin for the same host ID; a host without a pin stays
  // unknown whatever key it shows.
  EXPECT_EQ(again->check("HOST-2", other), KnownHosts::Check::unknown);
}

TEST_F(KnownHostsTest, AnotherKeyNeverReplacesAPin) {
  std::string path = root_ + "/known_hosts.json";
  auto hosts = KnownHosts::load(path);
  Bytes key(32, 1), other(32, 2);
  ASSERT_TRUE(hosts->pin("HOST-1", key, "Desk"));
  std::string before = read(path);
  // The refusal has to hold both in the file, compared byte for byte, and in the loaded list.
  EXPECT_FALSE(hosts->pin("HOST-1", other, "Evil"));
  EXPECT_EQ(read(path), before);
  EXPECT_EQ(hosts->check("HOST-1", key), KnownHosts::Check::matches);
}

TEST_F(KnownHostsTest, FailedWriteLeavesTheListAsItWas) {
  std::string folder = root_ + "/pins";
  // Neither the folder nor the file exists yet, and that loads as an empty list.
  auto hosts = KnownHosts::load(folder + "/known_hosts.json");
  ASSERT_TRUE(hosts) << hosts.error();
  write(folder, "x");  // the folder is now a plain file: nothing can be written there
  EXPECT_FALSE(hosts->pin("HOST-1", Bytes(32, 1), "Desk"));
  // If the pin stayed in memory after the failed write, this check would say `matches` although
  // nothing was stored.
  EXPECT_EQ(hosts->check("HOST-1", Bytes(32, 1)), KnownHosts::Check::unknown);
}

TEST_F(KnownHostsTest, DamagedFileIsAnError) {
  std::string path = root_ + "/known_hosts.json";
  // Each text goes wrong one level deeper: the document, the hosts object, a host's entry, then
  // its key. An existing file without "hosts" is damage, unlike a missing file.
  const char* cases[] = {
      "not json",
      "[]",
      "{}",
      "{\"hosts\":[]}",
      "{\"hosts\":{\"H\":\"key\"}}",
      "{\"hosts\":{\"H\":{}}}",
      "{\"hosts\":{\"H\":{\"identityKey\":\"AAAA\"}}}",  // 3 bytes, not a key
  };
  for (const char* text : cases) {
    write(path, text);
    EXPECT_FALSE(KnownHosts::load(path)) << text;
  }
}

TEST(KnownHostsPath, SitsNextToTheIdentity) {
  EXPECT_EQ(knownHostsPathFor("/a/b/identity.json"), "/a/b/known_hosts.json");
  // A bare file name has no folder part, so the result is placed in the current folder explicitly.
  EXPECT_EQ(knownHostsPathFor("identity.json"), "./known_hosts.json");
}

}  // namespace
}  // namespace tavlio
