#include <gtest/gtest.h>

#include "files_test_support.h"
#include "platform/sim/files/sim_folders.h"
#include "services/files/file_transfer.h"

namespace tavlio {
namespace {

using namespace testing_support;

class Receiving : public ::testing::Test {
 protected:
  void SetUp() override {
    transfer->onReceived = [this](const FileOffer& offer, const std::string& temp) {
      received.push_back({offer, temp});
    };
    transfer->onReceiveFailed = [this](const FileOffer& offer, FsError error) {
      failed.push_back({offer, error});
    };
  }
  void offer(const Uuid& id, std::string name, int64_t size = 0) {
    transfer->handle(MessageType::fileOffer, encodeRecord(FileOffer{id, std::move(name), size}));
  }
  void chunk(const Uuid& id, ByteView data) {
    transfer->handle(MessageType::fileChunk, makeFileChunk(id, data));
  }
  void end(const Uuid& id) { transfer->handle(MessageType::fileEnd, encodeRecord(FileEnd{id})); }
  std::string tempPath(const Uuid& id) {
    return std::string(SimFolders::kIncomingFolder) + "/kestrow-" + id.string();
  }

  std::shared_ptr<SimFolders> folders = std::make_shared<SimFolders>();
  std::shared_ptr<FileTransfer> transfer = FileTransfer::create(folders);
  std::vector<std::pair<FileOffer, std::string>> received;
  std::vector<std::pair<FileOffer, FsError>> failed;
  Uuid id = Uuid::random();
};

TEST_F(Receiving, ChunksLandInAPrivateTemporaryFileUntilTheEnd) {
  offer(id, "report.pdf", 6);
  EXPECT_EQ(folders->contents(tempPath(id)), Bytes{});
  chunk(id, toBytes("abc"));
  chunk(id, toBytes("def"));
  EXPECT_TRUE(received.empty());
  end(id);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].first.name, "report.pdf");
  EXPECT_EQ(received[0].second, tempPath(id));
  EXPECT_EQ(folders->contents(tempPath(id)), toBytes("abcdef"));
  EXPECT_EQ(transfer->incomingCount(), 0u);
  EXPECT_EQ(folders->openWriters(), 0);
}

TEST_F(Receiving, ChunkPayloadsByLength) {
  offer(id, "x");
  Bytes idBytes(id.bytes().begin(), id.bytes().end());
  struct Case {
    Bytes payload;
    Bytes expectedFile;
  };
  Bytes fifteen(idBytes.begin(), idBytes.begin() + 15);
  Bytes seventeen = idBytes;
  seventeen.push_back('Z');
  const Case cases[] = {
      {fifteen, {}},
      {idBytes, {}},  // 16 bytes: an empty chunk
      {seventeen, toBytes("Z")},
      {makeFileChunk(Uuid::random(), toBytes("other")), toBytes("Z")},  // unknown id
      {{}, toBytes("Z")},
  };
  for (const Case& c : cases) {
    transfer->handle(MessageType::fileChunk, c.payload);
    EXPECT_EQ(folders->contents(tempPath(id)), c.expectedFile) << c.payload.size();
  }
  EXPECT_EQ(transfer->incomingCount(), 1u);
}

TEST_F(Receiving, UndecodableRecordsAreIgnored) {
  transfer->handle(MessageType::fileOffer, toBytes("{\"id\":\"nope\",\"name\":\"a\",\"size\":1}"));
  transfer->handle(MessageType::fileOffer, toBytes("not json"));
  EXPECT_EQ(transfer->incomingCount(), 0u);
  offer(id, "a");
  transfer->handle(MessageType::fileEnd, toBytes("{}"));
  end(Uuid::random());
  EXPECT_EQ(transfer->incomingCount(), 1u);
  EXPECT_TRUE(received.empty());
}

TEST_F(Receiving, CancelAllDeletesEveryTemporaryFile) {
  Uuid other = Uuid::random();
  offer(id, "one");
  offer(other, "two");
  chunk(id, toBytes("partial"));
  transfer->cancelAll();
  EXPECT_EQ(transfer->incomingCount(), 0u);
  EXPECT_FALSE(folders->exists(tempPath(id)));
  EXPECT_FALSE(folders->exists(tempPath(other)));
  EXPECT_EQ(folders->openWriters(), 0);
  end(id);
  EXPECT_TRUE(received.empty());
}

TEST_F(Receiving, RepeatedOfferStartsTheFileAfresh) {
  offer(id, "first");
  chunk(id, toBytes("old"));
  offer(id, "second");
  chunk(id, toBytes("new"));
  end(id);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].first.name, "second");
  EXPECT_EQ(folders->contents(tempPath(id)), toBytes("new"));
}

TEST_F(Receiving, FullDiskFailsTheTransferAndRemovesTheTemporaryFile) {
  folders->setSpaceLeft(4);
  offer(id, "big.iso");
  chunk(id, toBytes("abc"));
  chunk(id, toBytes("defgh"));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].first.name, "big.iso");
  EXPECT_EQ(failed[0].second, FsError::noSpace);
  EXPECT_FALSE(folders->exists(tempPath(id)));
  EXPECT_EQ(transfer->incomingCount(), 0u);
  chunk(id, toBytes("more"));
  end(id);
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(failed.size(), 1u);
}

class Sending : public ::testing::Test {
 protected:
  void send(const std::string& path) {
    transfer->send(path, link, [this](bool ok) { completions.push_back(ok); });
  }
  std::shared_ptr<SimFolders> folders = std::make_shared<SimFolders>();
  std::shared_ptr<FileTransfer> transfer = FileTransfer::create(folders);
  std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
  std::vector<bool> completions;
};

TEST_F(Sending, OneChunkInFlightWithProgress) {
  Bytes data = patternBytes(2 * kFileChunkSize + 10);
  folders->addFile("/home/user/movie.mov", data);
  std::vector<double> progress;
  transfer->onSendProgress = [&](const Uuid&, double fraction) { progress.push_back(fraction); };
  link->hold = true;
  send("/home/user/movie.mov");

  auto offers = offersIn(link->sent);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].name, "movie.mov");
  EXPECT_EQ(offers[0].size, int64_t(data.size()));
  EXPECT_EQ(link->count(MessageType::fileChunk), 1);
  EXPECT_TRUE(link->releaseOne());
  EXPECT_EQ(link->count(MessageType::fileChunk), 2);
  EXPECT_TRUE(link->releaseOne());
  EXPECT_EQ(link->count(MessageType::fileChunk), 3);
  EXPECT_EQ(link->count(MessageType::fileEnd), 0);
  EXPECT_TRUE(completions.empty());
  EXPECT_TRUE(link->releaseOne());
  EXPECT_FALSE(link->releaseOne());

  EXPECT_EQ(link->count(MessageType::fileEnd), 1);
  EXPECT_EQ(link->sent.back().type, MessageType::fileEnd);
  EXPECT_EQ(completions, std::vector<bool>{true});
  EXPECT_EQ(chunkBytes(link->sent, offers[0].id), data);
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_DOUBLE_EQ(progress[0], double(kFileChunkSize) / double(data.size()));
  EXPECT_DOUBLE_EQ(progress[2], 1.0);
  EXPECT_DOUBLE_EQ(progress[3], 1.0);
}

TEST_F(Sending, CompletionsArrivingAtOnceDoNotNest) {
  Bytes data = patternBytes(40 * kFileChunkSize);
  folders->addFile("/home/user/big", data);
  send("/home/user/big");
  EXPECT_EQ(link->count(MessageType::fileChunk), 40);
  EXPECT_EQ(completions, std::vector<bool>{true});
  EXPECT_EQ(chunkBytes(link->sent, offersIn(link->sent)[0].id), data);
}

TEST_F(Sending, EmptyFileIsOfferThenEndWithProgressOnce) {
  folders->addFile("/home/user/empty", {});
  std::vector<double> progress;
  transfer->onSendProgress = [&](const Uuid&, double fraction) { progress.push_back(fraction); };
  send("/home/user/empty");
  ASSERT_EQ(link->sent.size(), 2u);
  EXPECT_EQ(link->sent[0].type, MessageType::fileOffer);
  EXPECT_EQ(offersIn(link->sent)[0].size, 0);
  EXPECT_EQ(link->sent[1].type, MessageType::fileEnd);
  EXPECT_EQ(progress, std::vector<double>{1.0});
  EXPECT_EQ(completions, std::vector<bool>{true});
}

TEST_F(Sending, UnopenableFileCompletesFalseAndSendsNothing) {
  folders->addFile("/home/user/locked", toBytes("x"));
  folders->setUnreadable("/home/user/locked");
  send("/home/user/locked");
  send("/home/user/missing");
  EXPECT_TRUE(link->sent.empty());
  EXPECT_EQ(completions, (std::vector<bool>{false, false}));
}

TEST_F(Sending, ReadErrorEndsTheFileEarly) {
  folders->addFile("/home/user/flaky", patternBytes(3 * kFileChunkSize));
  folders->failReadsAfter("/home/user/flaky", 1);
  send("/home/user/flaky");
  EXPECT_EQ(link->count(MessageType::fileChunk), 1);
  EXPECT_EQ(link->count(MessageType::fileEnd), 1);
  EXPECT_EQ(completions, std::vector<bool>{true});
}

TEST_F(Sending, ProgressStopsOnceTheEngineIsGoneButTheFileFinishes) {
  folders->addFile("/home/user/f", patternBytes(kFileChunkSize + 1));
  int progressCalls = 0;
  transfer->onSendProgress = [&](const Uuid&, double) { ++progressCalls; };
  link->hold = true;
  send("/home/user/f");
  transfer.reset();
  while (link->releaseOne()) {
  }
  EXPECT_EQ(progressCalls, 0);
  EXPECT_EQ(link->count(MessageType::fileEnd), 1);
  EXPECT_EQ(completions, std::vector<bool>{true});
}

}  // namespace
}  // namespace tavlio
