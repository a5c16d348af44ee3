// Files faults of the real host over loopback: special files (a FIFO, a socket, a device node, a
// link loop) asked for and listed, more incoming transfers than the cap, sizes that lie, offers
// beyond the free disk space, and the private file folders made impossible. Each row runs in a
// fresh session of the suite's paired phone; after it, the phone is admitted again and its pings
// are answered (the host's queue must never wait on a file or the disk). Ping times are printed;
// the fastest of a few pings must be under 100 ms, every one answered.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "protocol/json_codec.h"
#include "protocol/payloads.h"
#include "raw_phone.h"
#include "robust_host.h"

namespace tavlio::robust {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPings = 5;
constexpr double kPingAnswerMs = 100;

size_t filesIn(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

std::vector<Notice> noticesIn(const std::vector<Reply>& replies) {
  std::vector<Notice> out;
  for (const Reply& r : replies) {
    if (r.kind == Reply::frame && r.type == uint8_t(MessageType::notice))
      if (auto n = decodeRecord<Notice>(r.payload))
        out.push_back(*n);
  }
  return out;
}

// Reads until `done` holds for what was heard, the connection closes or the timeout; everything
// read is kept in `heard`.
bool readFor(RawPhone& raw,
             std::vector<Reply>& heard,
             const std::function<bool(const std::vector<Reply>&)>& done,
             double timeoutSeconds = 10) {
  auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (!done(heard)) {
    double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0)
      return false;
    Reply r = raw.read(left);
    if (r.kind != Reply::frame)
      return false;
    heard.push_back(std::move(r));
  }
  return true;
}

// One ping's round trip in milliseconds, or -1 when no pong came within 10 s.
double pingMs(RawPhone& raw, std::vector<Reply>& heard) {
  auto start = Clock::now();
  if (!raw.sendSealed(MessageType::ping))
    return -1;
  size_t from = heard.size();
  bool ok = readFor(raw, heard, [from](const std::vector<Reply>& h) {
    for (size_t i = from; i < h.size(); ++i)
      if (h[i].type == uint8_t(MessageType::pong))
        return true;
    return false;
  });
  return ok ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1;
}

size_t countNotices(const std::vector<Reply>& heard, const std::string& text) {
  size_t n = 0;
  for (const Notice& notice : noticesIn(heard))
    n += notice.message.find(text) != std::string::npos;
  return n;
}

class FilesFaults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { unsetenv("XDG_CACHE_HOME"); }

  // Starts the host (after `prepare` set up its home) and pairs the suite's phone.
  void startAndPair(const std::function<void(const std::string& home)>& prepare = nullptr) {
    home_ = dir_.path() + "/home";
    fs::create_directories(home_);
    if (prepare)
      prepare(home_);
    std::string error;
    host_ = HostProcess::start(dir_.path(), &error);
    ASSERT_TRUE(host_) << error;
    raw_ = std::make_unique<RawPhone>(identity_);
    ASSERT_TRUE(raw_->connect(host_->port()));
    size_t mark = host_->mark();
    ASSERT_TRUE(raw_->sendHello() && raw_->readHostHello() && raw_->sendProof() &&
                raw_->installKeys());
    ASSERT_TRUE(host_->waitFor("asks to pair", 10, mark)) << host_->tail();
    ASSERT_EQ(host_->control({"approve"}), 0);
    ASSERT_EQ(raw_->read().type, uint8_t(MessageType::authorized));
  }

  // A new session of the paired phone (displacing the one before).
  void newSession() {
    raw_ = std::make_unique<RawPhone>(identity_);
    ASSERT_TRUE(raw_->connect(host_->port()));
    ASSERT_TRUE(raw_->handshake()) << "the paired phone was not admitted\n" << host_->tail();
  }

  // The phone's pings are all answered, the fastest within 100 ms; the times are printed.
  void expectPingsAnswered(const std::string& row, std::vector<Reply>& heard) {
    std::vector<double> times;
    for (int i = 0; i < kPings; ++i)
      times.push_back(pingMs(*raw_, heard));
    std::string text;
    for (double t : times) {
      char one[32];
      std::snprintf(one, sizeof one, "%s%.2f", text.empty() ? "" : " ", t);
      text += one;
    }
    std::printf("files fault row \"%s\": ping ms %s\n", row.c_str(), text.c_str());
    for (double t : times)
      ASSERT_GE(t, 0) << row << ": a ping was not answered\n" << host_->tail();
    EXPECT_LT(*std::min_element(times.begin(), times.end()), kPingAnswerMs) << row;
    ASSERT_TRUE(host_->running()) << row;
  }

  bool serveFile(RawPhone& raw, std::vector<Reply>& heard, const std::string& name) {
    const Uuid id = Uuid::random();
    raw.sendSealed(MessageType::fileOffer, encodeRecord(FileOffer{id, name, 5}));
    raw.sendSealed(MessageType::fileChunk, encodeFileChunk(id, toBytes("probe")));
    raw.sendSealed(MessageType::fileEnd, encodeRecord(FileEnd{id}));
    return readFor(raw, heard, [&](const std::vector<Reply>& h) {
      for (const Notice& n : noticesIn(h))
        if (n.kind == NoticeKind::fileSaved && n.message.find(name) != std::string::npos)
          return true;
      return false;
    });
  }

  std::string downloads() const { return home_ + "/Downloads/From Files Phone"; }

  ScratchDir dir_;
  Identity identity_ = Identity::make("Files Phone");
  std::string home_;
  std::unique_ptr<HostProcess> host_;
  std::unique_ptr<RawPhone> raw_;
};

TEST_F(FilesFaults, SpecialFilesAreRefusedAndNeverListed) {
  int sock = -1;
  startAndPair([&](const std::string& home) {
    std::string dir = home + "/Special";
    fs::create_directories(dir);
    mkfifo((dir + "/fifo").c_str(), 0600);
    sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/sock", dir.c_str());
    bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fs::create_symlink("/dev/zero", dir + "/device");
    fs::create_symlink(dir + "/loop-b", dir + "/loop-a");
    fs::create_symlink(dir + "/loop-a", dir + "/loop-b");
    std::ofstream(dir + "/real.txt") << "hello";
  });
  if (HasFatalFailure())
    return;
  const std::string dir = home_ + "/Special";
  struct Row {
    std::string path;
    std::string name;
  };
  const Row rows[] = {
      {dir + "/fifo", "fifo"}, {dir + "/sock", "sock"},     {dir + "/device", "device"},
      {"/dev/zero", "zero"},   {dir + "/loop-a", "loop-a"},
  };
  for (const Row& row : rows) {
    newSession();
    if (HasFatalFailure())
      break;
    std::vector<Reply> heard;
    raw_->sendSealed(MessageType::requestFile, encodeRecord(FileRequest{row.path}));
    expectPingsAnswered("requestFile " + row.name, heard);
    const std::string refusal = row.name + " isn't a file that can be sent. Pick a file.";
    readFor(
        *raw_, heard, [&](const std::vector<Reply>& h) { return countNotices(h, refusal); }, 5);
    EXPECT_EQ(countNotices(heard, refusal), 1u) << row.path;
    for (const Reply& r : heard)
      EXPECT_NE(r.type, uint8_t(MessageType::fileOffer)) << row.path << " was offered";
  }

  newSession();
  std::vector<Reply> heard;
  raw_->sendSealed(MessageType::listFolder, encodeRecord(FolderRequest{dir}));
  expectPingsAnswered("listFolder of special files", heard);
  std::optional<FolderListing> listing;
  readFor(*raw_, heard, [&](const std::vector<Reply>& h) {
    for (const Reply& r : h)
      if (r.type == uint8_t(MessageType::folderListing))
        listing = decodeRecord<FolderListing>(r.payload);
    return listing.has_value();
  });
  ASSERT_TRUE(listing.has_value()) << "no listing came";
  std::vector<std::string> names;
  for (const FolderEntry& e : listing->entries)
    names.push_back(e.name);
  EXPECT_EQ(names, std::vector<std::string>{"real.txt"});
  if (sock >= 0)
    close(sock);
}

TEST_F(FilesFaults, OffersBeyondTheCapAreRefused) {
  startAndPair();
  if (HasFatalFailure())
    return;
  newSession();
  std::vector<Reply> heard;
  const int kOffers = 40;
  for (int i = 0; i < kOffers; ++i)
    raw_->sendSealed(MessageType::fileOffer,
                     encodeRecord(FileOffer{Uuid::random(), "open" + std::to_string(i), 1000}));
  expectPingsAnswered("40 offers that never finish", heard);
  const std::string tooMany = "Too many files are arriving at once";
  readFor(*raw_, heard, [&](const std::vector<Reply>& h) {
    return countNotices(h, tooMany) >= size_t(kOffers - 16);
  });
  EXPECT_EQ(countNotices(heard, tooMany), size_t(kOffers - 16));
  const std::string incoming = home_ + "/.cache/tavlio/incoming";
  EXPECT_EQ(filesIn(incoming), 16u);
  std::printf("files fault: %d open offers hold %zu temporary files; host descriptors %d\n",
              kOffers, filesIn(incoming), host_->fdCount());

  // An offer beyond the free space of the disk is refused at once.
  const Uuid huge = Uuid::random();
  newSession();
  heard.clear();
  raw_->sendSealed(MessageType::fileOffer,
                   encodeRecord(FileOffer{huge, "huge.iso", int64_t(1) << 50}));
  expectPingsAnswered("an offer of 1 PiB", heard);
  readFor(*raw_, heard, [&](const std::vector<Reply>& h) { return countNotices(h, "huge.iso"); });
  EXPECT_EQ(countNotices(heard, "huge.iso couldn't be saved"), 1u);
  // The earlier session's transfers went with it.
  EXPECT_EQ(filesIn(incoming), 0u);
}

TEST_F(FilesFaults, SizesThatLieAreNeverSaved) {
  startAndPair();
  if (HasFatalFailure())
    return;
  struct Row {
    std::string what, name;
    int64_t offered;
    size_t sent;
  };
  const Row rows[] = {
      {"5 bytes offered, 1 MiB sent", "long.bin", 5, 1 << 20},
      {"1 MiB offered, 1 byte sent", "short.bin", 1 << 20, 1},
      {"a negative size", "negative.bin", -5, 0},
  };
  for (const Row& row : rows) {
    newSession();
    if (HasFatalFailure())
      break;
    std::vector<Reply> heard;
    const Uuid id = Uuid::random();
    raw_->sendSealed(MessageType::fileOffer, encodeRecord(FileOffer{id, row.name, row.offered}));
    const Bytes chunk(std::min<size_t>(row.sent, 262144), 'x');
    for (size_t done = 0; done < row.sent; done += chunk.size())
      raw_->sendSealed(MessageType::fileChunk, encodeFileChunk(id, chunk));
    raw_->sendSealed(MessageType::fileEnd, encodeRecord(FileEnd{id}));
    expectPingsAnswered(row.what, heard);
    const std::string failed = row.name + " couldn't be saved to Downloads on your Mac.";
    readFor(*raw_, heard, [&](const std::vector<Reply>& h) { return countNotices(h, failed); });
    EXPECT_EQ(countNotices(heard, failed), 1u) << row.what;
    EXPECT_EQ(countNotices(heard, "Saved " + row.name), 0u) << row.what;
    std::error_code ec;
    EXPECT_FALSE(fs::exists(downloads() + "/" + row.name, ec)) << row.what;
    EXPECT_EQ(filesIn(home_ + "/.cache/tavlio/incoming"), 0u) << row.what;
  }
  // An honest file still arrives.
  newSession();
  std::vector<Reply> heard;
  EXPECT_TRUE(serveFile(*raw_, heard, "honest.txt"));
}

// The private folder for files made impossible (a plain file where its incoming part goes): the
// host says once where it keeps files instead, and files still arrive.
TEST_F(FilesFaults, ImpossibleFileFoldersFallBackToATemporaryOne) {
  startAndPair([](const std::string& home) {
    fs::create_directories(home + "/.cache/tavlio");
    std::ofstream(home + "/.cache/tavlio/incoming") << "in the way";
  });
  if (HasFatalFailure())
    return;
  EXPECT_TRUE(host_->waitFor("for this run", 5)) << host_->tail();
  EXPECT_EQ(host_->count("private folder for files can't be made"), 1u) << host_->tail();
  newSession();
  std::vector<Reply> heard;
  raw_->sendSealed(MessageType::listFolder, encodeRecord(FolderRequest{home_}));
  EXPECT_TRUE(serveFile(*raw_, heard, "after.txt")) << host_->tail();
  expectPingsAnswered("ls and a file with the folders made impossible", heard);
  std::error_code ec;
  EXPECT_TRUE(fs::exists(downloads() + "/after.txt", ec));
}

// Not even a temporary folder can be made: the host runs without the files service, says so,
// and the phone's file messages change nothing.
TEST_F(FilesFaults, NoFileFoldersAtAllLeavesTheFilesServiceOut) {
  const char* before = std::getenv("TMPDIR");
  std::string saved = before ? before : "";
  setenv("TMPDIR", (dir_.path() + "/no/such/folder").c_str(), 1);
  startAndPair([](const std::string& home) {
    fs::create_directories(home + "/.cache/tavlio");
    std::ofstream(home + "/.cache/tavlio/incoming") << "in the way";
  });
  if (before)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  if (HasFatalFailure())
    return;
  EXPECT_TRUE(host_->waitFor("files can't be sent or received", 5)) << host_->tail();
  newSession();
  std::vector<Reply> heard;
  raw_->sendSealed(MessageType::listFolder, encodeRecord(FolderRequest{home_}));
  raw_->sendSealed(MessageType::requestFile, encodeRecord(FileRequest{home_ + "/x"}));
  const Uuid id = Uuid::random();
  raw_->sendSealed(MessageType::fileOffer, encodeRecord(FileOffer{id, "x.txt", 1}));
  raw_->sendSealed(MessageType::fileChunk, encodeFileChunk(id, toBytes("x")));
  raw_->sendSealed(MessageType::fileEnd, encodeRecord(FileEnd{id}));
  expectPingsAnswered("file messages without a files service", heard);
  newSession();
  heard.clear();
  expectPingsAnswered("admitted again without a files service", heard);
}

// A large file's end: the host flushes it to the disk before it says it is saved. Pings sent right
// after its fileEnd are answered while that flush runs (on the files queue); their times are
// printed, the slowest being the one a flush on the network queue would hold up.
TEST_F(FilesFaults, PingsAreAnsweredWhileALargeFileIsFlushed) {
  startAndPair();
  if (HasFatalFailure())
    return;
  newSession();
  const Uuid id = Uuid::random();
  const size_t kChunk = 262144, kChunks = 512;  // 128 MiB
  Bytes chunk(kChunk);
  for (size_t i = 0; i < chunk.size(); ++i)
    chunk[i] = uint8_t(i * 131 + (i >> 9));
  raw_->sendSealed(MessageType::fileOffer,
                   encodeRecord(FileOffer{id, "large.bin", int64_t(kChunk * kChunks)}));
  for (size_t i = 0; i < kChunks; ++i)
    ASSERT_TRUE(raw_->sendSealed(MessageType::fileChunk, encodeFileChunk(id, chunk)));
  raw_->sendSealed(MessageType::fileEnd, encodeRecord(FileEnd{id}));
  std::vector<Reply> heard;
  std::vector<double> times;
  auto saved = [&] { return countNotices(heard, "Saved large.bin") > 0; };
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!saved() && Clock::now() < deadline) {
    double ms = pingMs(*raw_, heard);
    ASSERT_GE(ms, 0) << "a ping during the flush was not answered\n" << host_->tail();
    times.push_back(ms);
  }
  ASSERT_TRUE(saved()) << "the large file was not saved\n" << host_->tail();
  double slowest = times.empty() ? 0 : *std::max_element(times.begin(), times.end());
  std::printf(
      "files fault: 128 MiB received; %zu pings until saved, the first %.2f ms, slowest "
      "%.2f ms\n",
      times.size(), times.empty() ? 0 : times.front(), slowest);
  expectPingsAnswered("after a 128 MiB file", heard);
  std::error_code ec;
  EXPECT_EQ(fs::file_size(downloads() + "/large.bin", ec), kChunk * kChunks);
}

}  // namespace
}  // namespace tavlio::robust
