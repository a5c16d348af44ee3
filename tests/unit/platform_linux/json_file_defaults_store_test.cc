/*
 * Exercises the JSON settings store on real files in a throwaway folder under /tmp. Tests plant or
 * write settings, then open the folder a second time or read the raw file, which shows what has
 * reached the disk and not just what the store holds in memory. They cover the value types, the
 * file format, permissions, leftover and unreadable files, symlinks and writes from several
 * threads. The last test is apart from the fixture: it checks how the settings folder is derived
 * from the environment, which it changes for the whole process and then puts back.
 */
#include "platform/linux/defaults/json_file_defaults_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

namespace tavlio {
namespace {

namespace fs = std::filesystem;

// Every test gets its own root_. dir_ lies two levels below it and is not made here, so unless a
// test creates it first, the store has to make the folder and its parent itself.
class DefaultsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tavlio-defaults-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/config/tavlio";
  }
  void TearDown() override { fs::remove_all(root_); }

  // A failed open is recorded and gives null, but does not stop the test. A caller that expects
  // failure has to call JsonFileDefaultsStore::open directly.
  std::shared_ptr<JsonFileDefaultsStore> open() {
    auto store = JsonFileDefaultsStore::open(dir_);
    EXPECT_TRUE(store.ok()) << (store.ok() ? "" : store.error());
    return store.ok() ? *store : nullptr;
  }
  std::string file() const { return dir_ + "/defaults.json"; }
  // Makes the folder too, so a test can plant content before the store first runs. The temporary
  // stream closes at the end of its statement, so the text is in the file when this returns, and
  // any earlier content is replaced.
  void writeFile(const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream(file()) << text;
  }
  std::string readFile(const std::string& path) const {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Sorted because directory_iterator gives no fixed order, and tests compare by position.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // lstat describes a symlink itself, not its target. The mask drops the file type bits: a regular
  // file's 0100600 becomes 0600.
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  std::string root_;
  std::string dir_;
};

TEST_F(DefaultsStoreTest, EachTypeReadsBackOnlyAsItselfAndSurvivesReopen) {
  // 0xff cannot occur in UTF-8 text, so these bytes cannot be stored as a plain JSON string. The
  // zeros at both ends would show any trimming.
  const Bytes blob = {0x00, 0xff, 0x10, 0x80, 0x00};
  {
    auto store = open();
    ASSERT_TRUE(store);
    store->setBool("flag", false);
    store->setString("name", "héllo \"world\"");
    store->setData("blob", blob);
    store->setData("empty", Bytes{});
    store->setString("emptyText", "");
  }
  // The first store is gone by now, so all values below have to come from the file.
  auto store = open();
  ASSERT_TRUE(store);
  // The getters return optionals, and an empty one does not equal false. This therefore tells a
  // stored false from an absent key.
  EXPECT_EQ(store->getBool("flag"), false);
  EXPECT_EQ(store->getString("flag"), std::nullopt);
  EXPECT_EQ(store->getData("flag"), std::nullopt);

  EXPECT_EQ(store->getString("name"), "héllo \"world\"");
  EXPECT_EQ(store->getBool("name"), std::nullopt);
  EXPECT_EQ(store->getData("name"), std::nullopt);

  EXPECT_EQ(store->getData("blob"), blob);
  EXPECT_EQ(store->getString("blob"), std::nullopt);
  EXPECT_EQ(store->getBool("blob"), std::nullopt);

  // Empty data and empty text are values of their own and must not read as absent.
  EXPECT_EQ(store->getData("empty"), Bytes{});
  EXPECT_EQ(store->getString("emptyText"), "");
  EXPECT_EQ(store->getBool("absent"), std::nullopt);
}

TEST_F(DefaultsStoreTest, OverwriteChangesTypeAndRemovePersists) {
  auto store = open();
  store->setString("k", "text");
  store->setBool("k", true);
  // A key holds one value whatever its type, so the bool has displaced the text and did not join
  // it.
  EXPECT_EQ(store->getString("k"), std::nullopt);
  EXPECT_EQ(store->getBool("k"), true);
  store->setBool("gone", true);
  store->remove("gone");
  store->remove("never-there");
  // The first store is still open here, so the changes must have been saved by the calls
  // themselves and not on destruction.
  auto again = open();
  EXPECT_EQ(again->getBool("k"), true);
  EXPECT_EQ(again->getBool("gone"), std::nullopt);
}

TEST_F(DefaultsStoreTest, FileFormatIsTheDocumentedOne) {
  auto store = open();
  store->setBool("b", true);
  store->setString("s", "x");
  store->setData("d", toBytes("hi"));
  auto j = nlohmann::json::parse(readFile(file()));
  // Comparing parsed values ignores spacing and key order. Data is told from text by its wrapper
  // object: the bytes of "hi" are "aGk=" in base64.
  EXPECT_EQ(j, nlohmann::json::parse(R"({"b": true, "s": "x", "d": {"data": "aGk="}})"));
}

TEST_F(DefaultsStoreTest, ValuesOfOtherShapesReadAsAbsentAndAreKeptOnSave) {
  // Most entries are near misses: "a$==" has a character outside the base64 alphabet, and
  // dataExtraKey holds valid base64 but has a second member, so neither counts as data.
  writeFile(R"({
    "number": 7, "null": null, "list": [true],
    "dataNotString": {"data": 5}, "dataBadBase64": {"data": "a$=="},
    "dataExtraKey": {"data": "aGk=", "more": 1}, "stringTrue": "true"
  })");
  auto store = open();
  for (const char* key :
       {"number", "null", "list", "dataNotString", "dataBadBase64", "dataExtraKey", "stringTrue"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(store->getBool(key), std::nullopt);
    EXPECT_EQ(store->getData(key), std::nullopt);
  }
  EXPECT_EQ(store->getString("stringTrue"), "true");
  // One set rewrites the file, and the entries that getBool and getData do not recognise have to
  // survive that.
  store->setBool("new", true);
  auto j = nlohmann::json::parse(readFile(file()));
  EXPECT_EQ(j["number"], 7);
  EXPECT_EQ(j["dataExtraKey"]["more"], 1);
  EXPECT_EQ(j["new"], true);
}

TEST_F(DefaultsStoreTest, WritesLeaveOnlyThePrivateFileInAPrivateFolder) {
  auto store = open();
  // Repeated saves of one key: a save that left its temporary file behind would show up in the
  // listing below.
  for (int i = 0; i < 20; ++i)
    store->setString("counter", std::to_string(i));
  EXPECT_EQ(entries(), std::vector<std::string>{"defaults.json"});
  EXPECT_EQ(modeOf(dir_), 0700u);
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(store->lastSaveError(), "");
}

// A host killed between writing and renaming its temporary file leaves it behind; the next start
// removes it, but never one whose writer still runs.
TEST_F(DefaultsStoreTest, TempFilesOfKilledWritersAreRemovedAtOpen) {
  {
    auto store = open();
    store->setBool("acceptNewDevices", false);
  }
  // A pid that cannot be running (above the kernel's pid_max) and our own, still running.
  std::string dead = dir_ + "/defaults.json.tmp-99999999-1";
  // The number after "tmp-" is the writer's pid. Ours certainly runs, so open() has to take this
  // file for one still being written.
  std::string live = dir_ + "/defaults.json.tmp-" + std::to_string(getpid()) + "-1";
  for (const auto& path : {dead, live})
    std::ofstream(path) << "{\"half";
  auto store = open();
  EXPECT_EQ(store->getBool("acceptNewDevices"), false);
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
  fs::remove(live);
}

TEST_F(DefaultsStoreTest, ExistingOpenFolderIsMadePrivate) {
  fs::create_directories(dir_);
  // chmod sets the mode exactly, whereas the mode create_directories gives depends on the umask.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  auto store = open();
  EXPECT_EQ(modeOf(dir_), 0700u);
}

TEST_F(DefaultsStoreTest, FolderPathThatIsAFileFails) {
  fs::create_directories(root_ + "/config");
  std::ofstream(dir_) << "not a folder";
  // Not the fixture's open(), which would report the expected error as a test failure.
  auto store = JsonFileDefaultsStore::open(dir_);
  ASSERT_FALSE(store.ok());
  EXPECT_NE(store.error().find("is not a folder"), std::string::npos) << store.error();
}

TEST_F(DefaultsStoreTest, UnreadableFileIsKeptAsideOnceAndTheNextSaveWorks) {
  struct Case {
    const char* name;
    std::string content;
    const char* reason;
  };
  // Three ways to be unreadable: JSON cut off in the middle, valid JSON whose top level is an
  // array, and a string with bytes that are not UTF-8.
  const std::vector<Case> cases = {
      {"truncated", R"({"acceptNewDevices": tr)", "not valid JSON"},
      {"notObject", R"([1, 2])", "does not hold a JSON object"},
      {"badUtf8", "{\"k\": \"\xff\xfe\"}", "not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case without a folder, or the copy kept by the previous case would be counted by
    // entries() below.
    fs::remove_all(dir_);
    writeFile(c.content);
    testing::internal::CaptureStderr();
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->getBool("acceptNewDevices"), std::nullopt);
    store->setBool("acceptNewDevices", false);
    store->setString("lockPolicy", "never");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    // One newline means one message for the open and both saves together.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    auto names = entries();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "defaults.json");
    // rfind with position 0 matches only at the start, so this is a prefix test. The rest of the
    // name is left open.
    EXPECT_EQ(names[1].rfind("defaults.json.unreadable-", 0), 0u) << names[1];
    EXPECT_EQ(readFile(dir_ + "/" + names[1]), c.content);
    EXPECT_EQ(open()->getString("lockPolicy"), "never");
  }
}

TEST_F(DefaultsStoreTest, SecondUnreadableFileDoesNotReplaceTheFirstCopy) {
  writeFile("garbage one");
  testing::internal::CaptureStderr();
  // Opening alone has to move the bad file aside, with no save. Otherwise the next writeFile would
  // overwrite "garbage one" and only one copy would be found.
  open();
  writeFile("garbage two");
  open();
  testing::internal::GetCapturedStderr();
  std::vector<std::string> kept;
  for (auto& name : entries())
    if (name != "defaults.json")
      kept.push_back(readFile(dir_ + "/" + name));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"garbage one", "garbage two"}));
}

TEST_F(DefaultsStoreTest, SymlinkedFileIsNotFollowed) {
  fs::create_directories(dir_);
  std::string target = root_ + "/elsewhere.json";
  // The target holds valid settings, so "k" reading as absent below shows that the link was not
  // followed, not that parsing failed.
  std::ofstream(target) << R"({"k": true})";
  fs::create_symlink(target, file());
  testing::internal::CaptureStderr();
  auto store = open();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(store->getBool("k"), std::nullopt);
  // The save has to put a regular file in the link's place. Writing through the link would change
  // the target.
  store->setBool("k", false);
  EXPECT_EQ(readFile(target), R"({"k": true})");
  EXPECT_FALSE(fs::is_symlink(file()));
}

TEST_F(DefaultsStoreTest, ConcurrentWritersLoseNothing) {
  auto store = open();
  constexpr int kThreads = 4;
  constexpr int kWrites = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        // Each thread has 25 keys of its own, 100 in all, and also keeps overwriting one "last"
        // key. The read of the next thread's key (thread 3 reads last0) mixes reads into the
        // writes; its result may still be absent and is ignored.
        store->setString("t" + std::to_string(t) + "-" + std::to_string(i), "v");
        store->setData("last" + std::to_string(t), toBytes(std::to_string(i)));
        store->getData("last" + std::to_string((t + 1) % kThreads));
      }
    });
  }
  for (auto& th : threads)
    th.join();
  auto again = open();
  for (int t = 0; t < kThreads; ++t) {
    // The last write of each thread must win, here "24". An older state saved over a newer one
    // would show a smaller number or lack some keys.
    EXPECT_EQ(again->getData("last" + std::to_string(t)), toBytes(std::to_string(kWrites - 1)));
    for (int i = 0; i < kWrites; ++i)
      EXPECT_EQ(again->getString("t" + std::to_string(t) + "-" + std::to_string(i)), "v");
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"defaults.json"});
}

TEST(DefaultConfigDirectory, FollowsXdgThenHome) {
  std::string savedXdg = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(*defaultConfigDirectory(), "/x/cfg/tavlio");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(*defaultConfigDirectory(), "/home/u/.config/tavlio");
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  // With neither variable there is no folder to derive, and the result is an error, not a made-up
  // path.
  EXPECT_FALSE(defaultConfigDirectory().ok());
  if (!savedXdg.empty())
    setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
  if (!savedHome.empty())
    setenv("HOME", savedHome.c_str(), 1);
}

}  // namespace
}  // namespace tavlio
