// Crash faults of the real host: SIGKILL during a session and while the device list is being
// written (a pairing approved and the host killed a random moment later, many times over).
// Restarted, the host must have lost nothing it acknowledged: its settings file still parses,
// every device whose approval reached the phone is listed, and such a phone gets in again
// without a prompt (a fresh process has no grace period, so not resumed). The file-receive
// faults (SIGKILL while a file arrives, a disk that fills during a receive) need a host that
// serves files; they skip, saying so, when it does not.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "client_phone.h"
#include "protocol/json_codec.h"
#include "protocol/payloads.h"
#include "raw_phone.h"
#include "robust_host.h"

namespace tavlio::robust {
namespace {

constexpr int kKillRounds = 16;

// The settings file parses as JSON (a missing one counts as parsing: nothing was written yet).
bool settingsParse(const std::string& configDir, std::string* why) {
  std::ifstream in(configDir + "/defaults.json");
  if (!in)
    return true;
  std::stringstream text;
  text << in.rdbuf();
  bool ok = nlohmann::json::accept(text.str());
  if (!ok)
    *why = "defaults.json does not parse: " + text.str().substr(0, 200);
  return ok;
}

size_t strayTemporaries(const std::string& configDir) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(configDir, ec))
    n += e.path().filename().string().find(".tmp") != std::string::npos;
  return n;
}

size_t filesIn(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

class Faults : public ::testing::Test {
 protected:
  std::unique_ptr<HostProcess> startHost() {
    std::string error;
    auto host = HostProcess::start(dir_.path(), &error);
    EXPECT_TRUE(host) << error;
    return host;
  }
  std::string devices(HostProcess& host) {
    std::string out;
    host.control({"devices"}, &out);
    return out;
  }

  ScratchDir dir_;
};

TEST_F(Faults, KilledDuringASessionTheHostKeepsThePairedPhone) {
  auto host = startHost();
  ASSERT_TRUE(host);
  Identity id = Identity::make("Session Phone");
  ClientPhone phone(id);
  ASSERT_TRUE(phone.admit(*host, /*approve=*/true).authorized);

  SessionReport during;
  std::thread session([&] { during = phone.session(*host, 5); });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  host->kill(SIGKILL);
  session.join();
  EXPECT_TRUE(during.authorized);
  EXPECT_TRUE(during.closedByHost) << "the session outlived its host";

  std::string why;
  EXPECT_TRUE(settingsParse(host->configDir(), &why)) << why;
  host.reset();
  host = startHost();
  ASSERT_TRUE(host);
  EXPECT_NE(devices(*host).find(id.deviceID), std::string::npos) << devices(*host);
  SessionReport again = phone.session(*host, 0.5);
  EXPECT_TRUE(again.authorized) << again.failure;
  EXPECT_FALSE(again.askedToPair) << "a paired phone was asked to pair again after the crash";
  EXPECT_FALSE(again.resumed) << "a new host process cannot resume the old one's session";
  EXPECT_GT(again.pongs, 0);
  std::printf("faults survived: SIGKILL during a session; phone back in, %d pongs\n", again.pongs);
}

TEST_F(Faults, KilledWhileADeviceIsStoredNothingAcknowledgedIsLost) {
  std::mt19937 random(20261218);
  std::vector<Identity> acknowledged;
  int unacknowledged = 0, unacknowledgedKept = 0;
  std::vector<Identity> pending;
  for (int round = 0; round < kKillRounds; ++round) {
    auto host = startHost();
    ASSERT_TRUE(host) << "round " << round;
    // Everything acknowledged so far is still there.
    std::string list = devices(*host);
    for (const Identity& id : acknowledged)
      ASSERT_NE(list.find(id.deviceID), std::string::npos)
          << "round " << round << ": acknowledged device " << id.deviceName << " lost:\n"
          << list;
    for (const Identity& id : pending)
      unacknowledgedKept += list.find(id.deviceID) != std::string::npos;
    pending.clear();

    Identity id = Identity::make("Crash Phone " + std::to_string(round));
    RawPhone raw(id);
    ASSERT_TRUE(raw.connect(host->port()));
    size_t mark = host->mark();
    ASSERT_TRUE(raw.sendHello() && raw.readHostHello() && raw.sendProof() && raw.installKeys());
    ASSERT_TRUE(host->waitFor("asks to pair", 10, mark)) << host->tail();

    const int delayMicros = int(random() % 150000);
    std::thread approve([&] { host->control({"approve"}); });
    std::this_thread::sleep_for(std::chrono::microseconds(delayMicros));
    host->kill(SIGKILL);
    approve.join();
    Reply r = raw.read(1);
    if (r.kind == Reply::frame && r.type == uint8_t(MessageType::authorized)) {
      acknowledged.push_back(id);
    } else {
      ++unacknowledged;
      pending.push_back(id);
    }
    std::string why;
    ASSERT_TRUE(settingsParse(host->configDir(), &why)) << "round " << round << ": " << why;
  }

  auto host = startHost();
  ASSERT_TRUE(host);
  std::string list = devices(*host);
  for (const Identity& id : acknowledged)
    EXPECT_NE(list.find(id.deviceID), std::string::npos) << id.deviceName << " lost";
  // The last acknowledged phone gets in without a prompt.
  if (!acknowledged.empty()) {
    RawPhone raw(acknowledged.back());
    ASSERT_TRUE(raw.connect(host->port()));
    EXPECT_TRUE(raw.handshake()) << "an acknowledged phone was not admitted after the crashes";
  }
  std::printf(
      "faults survived: %d kills while pairing; acknowledged devices: %zu, all listed; "
      "unacknowledged: %d (kept anyway: %d); stray temporary files: %zu\n",
      kKillRounds, acknowledged.size(), unacknowledged, unacknowledgedKept,
      strayTemporaries(host->configDir()));
}

// The files service answers a received file with a fileSaved notice; without one within a few
// seconds the host does not serve files.
bool hostServesFiles(HostProcess& host, RawPhone& raw) {
  const Uuid id = Uuid::random();
  raw.sendSealed(MessageType::fileOffer, encodeRecord(FileOffer{id, "probe.txt", 5}));
  raw.sendSealed(MessageType::fileChunk, encodeFileChunk(id, toBytes("probe")));
  raw.sendSealed(MessageType::fileEnd, encodeRecord(FileEnd{id}));
  (void)host;
  for (;;) {
    Reply r = raw.readUntil(MessageType::notice, 3);
    if (r.kind != Reply::frame)
      return false;
    auto notice = decodeRecord<Notice>(r.payload);
    if (notice && notice->kind == NoticeKind::fileSaved)
      return true;
  }
}

class FileFaults : public Faults {
 protected:
  void SetUp() override {
    host_ = startHost();
    ASSERT_TRUE(host_);
    raw_ = std::make_unique<RawPhone>(Identity::make("File Phone"));
    ASSERT_TRUE(raw_->connect(host_->port()));
    size_t mark = host_->mark();
    ASSERT_TRUE(raw_->sendHello() && raw_->readHostHello() && raw_->sendProof() &&
                raw_->installKeys());
    ASSERT_TRUE(host_->waitFor("asks to pair", 10, mark));
    ASSERT_EQ(host_->control({"approve"}), 0);
    ASSERT_EQ(raw_->read().type, uint8_t(MessageType::authorized));
    if (!hostServesFiles(*host_, *raw_))
      GTEST_SKIP() << "the host does not serve files (no fileSaved notice for a received file); "
                      "the file-receive faults wait for the files service in the host";
  }
  std::string downloads() const { return dir_.path() + "/home/Downloads/From File Phone"; }

  std::unique_ptr<HostProcess> host_;
  std::unique_ptr<RawPhone> raw_;
};

TEST_F(FileFaults, KilledWhileAFileArrivesLeavesNoPartialFile) {
  const Uuid id = Uuid::random();
  const Bytes chunk(64 * 1024, 'f');
  raw_->sendSealed(MessageType::fileOffer, encodeRecord(FileOffer{id, "big.bin", 64 << 20}));
  for (int i = 0; i < 64; ++i)
    raw_->sendSealed(MessageType::fileChunk, encodeFileChunk(id, chunk));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  host_->kill(SIGKILL);
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(downloads() + "/big.bin", ec))
      << "a partial file was left under its final name";
  std::string why;
  EXPECT_TRUE(settingsParse(host_->configDir(), &why)) << why;
  const std::string incoming = dir_.path() + "/home/.cache/tavlio/incoming";
  const size_t partial = filesIn(incoming);
  auto host = startHost();
  ASSERT_TRUE(host);
  EXPECT_EQ(filesIn(incoming), 0u) << "the partial download outlived the restart";
  std::printf(
      "faults survived: SIGKILL while a file arrived; partial files %zu before the "
      "restart, %zu after\n",
      partial, filesIn(incoming));
  RawPhone again(raw_->identity());
  ASSERT_TRUE(again.connect(host->port()));
  ASSERT_TRUE(again.handshake());
  EXPECT_TRUE(hostServesFiles(*host, again)) << "the next file after the crash was not saved";
}

// The home folder (downloads and the partial files) on a 1 MiB disk: a 4 MiB file cannot be
// received. The phone is told, nothing half-written stays, the session goes on, and a small file
// still arrives.
TEST(FullDisk, AReceiveThatFillsTheDiskIsReportedAndCleanedUp) {
  ScratchDir dir;
  std::string error;
  auto host = HostProcess::start(dir.path(), size_t(1) << 20, &error);
  if (!host)
    GTEST_SKIP() << "cannot run the host on a small private disk (needs user and mount "
                    "namespaces): "
                 << error;
  RawPhone raw(Identity::make("Disk Phone"));
  ASSERT_TRUE(raw.connect(host->port()));
  size_t mark = host->mark();
  ASSERT_TRUE(raw.sendHello() && raw.readHostHello() && raw.sendProof() && raw.installKeys());
  ASSERT_TRUE(host->waitFor("asks to pair", 10, mark));
  ASSERT_EQ(host->control({"approve"}), 0);
  ASSERT_EQ(raw.read().type, uint8_t(MessageType::authorized));
  if (!hostServesFiles(*host, raw))
    GTEST_SKIP() << "the host does not serve files (no fileSaved notice for a received file)";

  const Uuid id = Uuid::random();
  const Bytes chunk(64 * 1024, 'd');
  raw.sendSealed(MessageType::fileOffer, encodeRecord(FileOffer{id, "huge.bin", 4 << 20}));
  for (int i = 0; i < 64; ++i)
    raw.sendSealed(MessageType::fileChunk, encodeFileChunk(id, chunk));
  raw.sendSealed(MessageType::fileEnd, encodeRecord(FileEnd{id}));
  std::optional<Notice> told;
  for (;;) {
    Reply r = raw.readUntil(MessageType::notice, 10);
    if (r.kind != Reply::frame)
      break;
    told = decodeRecord<Notice>(r.payload);
    if (told && told->message.find("huge.bin") != std::string::npos)
      break;
  }
  ASSERT_TRUE(told.has_value()) << "the phone was not told about the failed file";
  EXPECT_NE(told->kind, NoticeKind::fileSaved) << told->message;
  EXPECT_NE(told->message.find("couldn't be saved"), std::string::npos) << told->message;
  std::printf("full disk during a receive: the phone was told \"%s\"\n", told->message.c_str());

  const std::string home = dir.path() + "/home";
  EXPECT_EQ(filesIn(home + "/.cache/tavlio/incoming"), 0u) << "a partial file was left";
  // The session goes on, and a file that fits still arrives.
  raw.sendSealed(MessageType::ping);
  EXPECT_EQ(raw.readUntil(MessageType::pong).kind, Reply::frame);
  EXPECT_TRUE(hostServesFiles(*host, raw)) << "a small file after the full disk was not saved";
}

}  // namespace
}  // namespace tavlio::robust
