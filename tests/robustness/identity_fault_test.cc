// Faults in the real host's identity file (keychain.json in its settings folder): each row
// damages it between two runs of the host. The host keeps its identity (tightening what can be
// tightened) or refuses to start, saying why and leaving the file as it was; it never runs under
// a new identity. After each row (the file mended where the host refused) the paired phone, which
// pinned the host's key when it paired, is admitted without a prompt and its pings are answered.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "client_phone.h"
#include "robust_host.h"

namespace tavlio::robust {
namespace {

constexpr uid_t kOtherUser = 65534;

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeWhole(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

size_t asideCopies(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    n += e.path().filename().string().rfind("keychain.json.unreadable-", 0) == 0;
  return n;
}

struct Row {
  const char* name;
  // Damages the file (given its path and its good content).
  std::function<void(const std::string& file, const std::string& good)> damage;
  bool refused;        // the host does not start
  const char* saying;  // in the host's output: the refusal, or what it did
  // Mends what the host refused (nothing for rows it runs with).
  std::function<void(const std::string& file, const std::string& good)> mend;
};

class IdentityFaults : public ::testing::Test {
 protected:
  std::unique_ptr<HostProcess> startHost(std::string* error) {
    return HostProcess::start(dir_.path(), error);
  }

  // The paired phone gets in again, without a prompt, under the key it pinned.
  void expectPhoneAdmitted(HostProcess& host, ClientPhone& phone, const char* row) {
    auto started = std::chrono::steady_clock::now();
    SessionReport again = phone.session(host, 0.5);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(again.authorized) << row << ": " << again.failure;
    EXPECT_FALSE(again.askedToPair) << row << ": the paired phone was asked to pair again";
    EXPECT_GT(again.pongs, 0) << row << ": no pong";
    std::printf("identity fault \"%s\": paired phone %s, %d pongs (%.2f s session)\n", row,
                again.authorized && !again.askedToPair ? "back in" : "not admitted", again.pongs,
                seconds);
  }

  ScratchDir dir_;
};

TEST_F(IdentityFaults, DamagedIdentityFileIsKeptOrRefusedNeverReplaced) {
  const Row rows[] = {
      {"readable by the group (0640)",
       [](const std::string& file, const std::string&) { ::chmod(file.c_str(), 0640); }, false,
       "private (0600) now", nullptr},
      {"readable by everyone (0644)",
       [](const std::string& file, const std::string&) { ::chmod(file.c_str(), 0644); }, false,
       "private (0600) now", nullptr},
      {"owned by another user",
       [](const std::string& file, const std::string&) {
         ASSERT_EQ(::chown(file.c_str(), kOtherUser, kOtherUser), 0);
       },
       true, "belongs to another user",
       [](const std::string& file, const std::string&) {
         ASSERT_EQ(::chown(file.c_str(), geteuid(), getegid()), 0);
       }},
      {"malformed (a slip in an edit)",
       [](const std::string& file, const std::string& good) {
         writeWhole(file, good.substr(0, good.rfind('}')));
       },
       true, "not valid JSON",
       [](const std::string& file, const std::string& good) { writeWhole(file, good); }},
      {"too large",
       [](const std::string& file, const std::string& good) {
         writeWhole(file, good + std::string(2 << 20, ' '));
       },
       true, "larger than any keychain file",
       [](const std::string& file, const std::string& good) { writeWhole(file, good); }},
      {"a damaged entry beside the identity",
       [](const std::string& file, const std::string& good) {
         std::string text = good;
         size_t at = text.find("\"items\": [");
         ASSERT_NE(at, std::string::npos) << text;
         text.insert(at + 10, R"({"service": 7}, )");
         writeWhole(file, text);
       },
       false, "listening on port", nullptr},
  };

  std::string error;
  auto host = startHost(&error);
  ASSERT_TRUE(host) << error;
  Identity id = Identity::make("Identity Phone");
  ClientPhone phone(id);
  ASSERT_TRUE(phone.admit(*host, /*approve=*/true).authorized);
  const std::string file = host->configDir() + "/keychain.json";
  const std::string good = readWhole(file);
  ASSERT_NE(good.find("items"), std::string::npos) << "no identity file at " << file;
  host.reset();

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.damage(file, good);
    const std::string damaged = readWhole(file);
    const struct stat before = statOf(file);

    host = startHost(&error);
    if (row.refused) {
      ASSERT_FALSE(host) << "the host started with its identity file " << row.name;
      EXPECT_NE(error.find("cannot read this computer's identity"), std::string::npos) << error;
      EXPECT_NE(error.find(row.saying), std::string::npos) << error;
      // Left exactly as it was, for the user to mend.
      const struct stat after = statOf(file);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(readWhole(file), damaged);
      row.mend(file, good);
      host = startHost(&error);
    }
    ASSERT_TRUE(host) << error;
    if (!row.refused) {
      EXPECT_GE(host->count(row.saying), 1u) << host->tail();
    }
    EXPECT_EQ(asideCopies(host->configDir()), 0u) << "the identity file was moved aside";
    expectPhoneAdmitted(*host, phone, row.name);
    const struct stat now = statOf(file);
    EXPECT_EQ(now.st_mode & 077, 0u) << "others may still read the identity file";
    EXPECT_EQ(now.st_uid, geteuid());
    host.reset();
    // The next row starts from the good file again (rows the host ran with left it usable).
    writeWhole(file, good);
    ::chmod(file.c_str(), 0600);
  }
}

}  // namespace
}  // namespace tavlio::robust
