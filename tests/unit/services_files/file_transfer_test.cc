/*
 * Exercises FileTransfer from both ends: received offers, chunks and end messages that build
 * temporary files, and files that are read and sent in chunks over a recording link. Disk work
 * runs on a files queue, separate from the server queue, and the simulated folders can run out of
 * space or fail reads on demand. The helpers drain both queues after each step, so tests see the
 * result of one message before the next. A received transfer must end in one success or one
 * failure, with no writer left open.
 */
#include <gtest/gtest.h>

#include "base/sim_scheduler.h"
#include "files_test_support.h"
#include "platform/sim/files/sim_folders.h"
#include "services/files/file_transfer.h"

namespace tavlio {
namespace {

using namespace testing_support;

// Plays the sending side by handing encoded messages straight to the transfer, and collects
// successes and failures in two lists.
class Receiving : public ::testing::Test {
 protected:
  void SetUp() override {
    transfer->onReceived = [this](const FileOffer& offer, const std::string& temp,
                                  const TransferOrigin&) {
      received.push_back({offer, temp});
    };
    transfer->onReceiveFailed = [this](const FileOffer& offer, ReceiveFailure failure,
                                       const TransferOrigin&) {
      failed.push_back({offer, failure});
    };
  }
  void offer(const Uuid& id, std::string name, int64_t size) {
    // The message is handled and the disk work it queued is finished before this returns, so the
    // temporary file can be inspected right away.
    transfer->handle(MessageType::fileOffer, encodeRecord(FileOffer{id, std::move(name), size}));
    scheduler.runUntilIdle();
  }
  void chunk(const Uuid& id, ByteView data) {
    transfer->handle(MessageType::fileChunk, makeFileChunk(id, data));
    scheduler.runUntilIdle();
  }
  void end(const Uuid& id) {
    transfer->handle(MessageType::fileEnd, encodeRecord(FileEnd{id}));
    scheduler.runUntilIdle();
  }
  // The path is built from the transfer's id, not from the offered name, so text chosen by the
  // sender has no part in where the bytes land.
  std::string tempPath(const Uuid& id) {
    return std::string(SimFolders::kIncomingFolder) + "/kestrow-" + id.string();
  }

  SimScheduler scheduler;
  std::shared_ptr<SimQueue> server = scheduler.makeQueue("kestrow.net");
  std::shared_ptr<SimQueue> files = scheduler.makeQueue("kestrow.files");
  std::shared_ptr<SimFolders> folders = std::make_shared<SimFolders>();
  std::shared_ptr<FileTransfer> transfer = FileTransfer::create(folders, server, files);
  std::vector<std::pair<FileOffer, std::string>> received;
  std::vector<std::pair<FileOffer, ReceiveFailure>> failed;
  Uuid id = Uuid::random();
};

TEST_F(Receiving, ChunksLandInAPrivateTemporaryFileUntilTheEnd) {
  offer(id, "report.pdf", 6);
  // The offer alone already creates the file, empty, before any chunk arrives.
  EXPECT_EQ(folders->contents(tempPath(id)), Bytes{});
  chunk(id, toBytes("abc"));
  chunk(id, toBytes("def"));
  // All six offered bytes are there, yet completion waits for the end message.
  EXPECT_TRUE(received.empty());
  end(id);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].first.name, "report.pdf");
  EXPECT_EQ(received[0].second, tempPath(id));
  EXPECT_EQ(folders->contents(tempPath(id)), toBytes("abcdef"));
  EXPECT_EQ(transfer->incomingCount(), 0u);
  // The writer must be closed by the time the file is handed over.
  EXPECT_EQ(folders->openWriters(), 0);
}

TEST_F(Receiving, NothingTouchesTheDiskUntilTheFilesQueueRuns) {
  // Calls the transfer directly because the fixture's helpers drain the queues. All three messages
  // must wait in order until the files queue gets its turn.
  transfer->handle(MessageType::fileOffer, encodeRecord(FileOffer{id, "later.bin", 3}));
  transfer->handle(MessageType::fileChunk, makeFileChunk(id, toBytes("abc")));
  transfer->handle(MessageType::fileEnd, encodeRecord(FileEnd{id}));
  EXPECT_FALSE(folders->exists(tempPath(id)));
  scheduler.runUntilIdle();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(folders->contents(tempPath(id)), toBytes("abc"));
}

TEST_F(Receiving, ChunkPayloadsByLength) {
  offer(id, "x", 1);
  Bytes idBytes(id.bytes().begin(), id.bytes().end());
  struct Case {
    Bytes payload;
    Bytes expectedFile;
  };
  // One byte short of an id, so this payload cannot name a transfer.
  Bytes fifteen(idBytes.begin(), idBytes.begin() + 15);
  Bytes seventeen = idBytes;
  seventeen.push_back('Z');
  // The cases share one open file, so each expectation is its content so far. The 17-byte payload,
  // an id and one byte, adds the Z, and the payloads after it must leave that Z as it is.
  const Case cases[] = {
      {fifteen, {}},
      {idBytes, {}},  // 16 bytes: an empty chunk
      {seventeen, toBytes("Z")},
      {makeFileChunk(Uuid::random(), toBytes("other")), toBytes("Z")},  // unknown id
      {{}, toBytes("Z")},
  };
  for (const Case& c : cases) {
    transfer->handle(MessageType::fileChunk, c.payload);
    scheduler.runUntilIdle();
    EXPECT_EQ(folders->contents(tempPath(id)), c.expectedFile) << c.payload.size();
  }
  // Bad chunks are ignored without failing the transfer, which still waits for its end.
  EXPECT_EQ(transfer->incomingCount(), 1u);
}

TEST_F(Receiving, UndecodableRecordsAreIgnored) {
  transfer->handle(MessageType::fileOffer, toBytes("{\"id\":\"nope\",\"name\":\"a\",\"size\":1}"));
  transfer->handle(MessageType::fileOffer, toBytes("not json"));
  scheduler.runUntilIdle();
  EXPECT_EQ(transfer->incomingCount(), 0u);
  offer(id, "a", 1);
  // Neither an end without an id nor an end for an unknown id may close the open transfer.
  transfer->handle(MessageType::fileEnd, toBytes("{}"));
  end(Uuid::random());
  EXPECT_EQ(transfer->incomingCount(), 1u);
  EXPECT_TRUE(received.empty());
  EXPECT_TRUE(failed.empty());
}

TEST_F(Receiving, CancelAllDeletesEveryTemporaryFile) {
  Uuid other = Uuid::random();
  offer(id, "one", 10);
  offer(other, "two", 10);
  // Leaves one transfer partly written and the other empty, so cancelling is checked for both
  // states.
  chunk(id, toBytes("partial"));
  transfer->cancelAll();
  scheduler.runUntilIdle();
  EXPECT_EQ(transfer->incomingCount(), 0u);
  EXPECT_FALSE(folders->exists(tempPath(id)));
  EXPECT_FALSE(folders->exists(tempPath(other)));
  EXPECT_EQ(folders->openWriters(), 0);
  // An end that arrives after the cancel finds no transfer and must not report a file.
  end(id);
  EXPECT_TRUE(received.empty());
}

TEST_F(Receiving, RepeatedOfferStartsTheFileAfresh) {
  offer(id, "first", 3);
  chunk(id, toBytes("old"));
  // The same id is offered while its first transfer is open. Had the old bytes stayed, the file
  // would hold six bytes against the three offered.
  offer(id, "second", 3);
  chunk(id, toBytes("new"));
  end(id);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].first.name, "second");
  EXPECT_EQ(folders->contents(tempPath(id)), toBytes("new"));
}

TEST_F(Receiving, FullDiskFailsTheTransferAndRemovesTheTemporaryFile) {
  // The first chunk uses 3 of the 4 bytes, so the 5 bytes of the second cannot fit.
  folders->setSpaceLeft(4);
  offer(id, "big.iso", 8);
  chunk(id, toBytes("abc"));
  chunk(id, toBytes("defgh"));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].first.name, "big.iso");
  EXPECT_EQ(failed[0].second, ReceiveFailure::noSpace);
  EXPECT_FALSE(folders->exists(tempPath(id)));
  EXPECT_EQ(transfer->incomingCount(), 0u);
  // The sender may not know yet that the transfer failed. Its late messages must bring neither a
  // saved file nor a second failure.
  chunk(id, toBytes("more"));
  end(id);
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(failed.size(), 1u);
}

// What was offered is what must arrive: more bytes, fewer bytes or a negative size is a failed
// transfer with its temporary file gone, never a saved file.
TEST_F(Receiving, SizesThatLieFailTheTransfer) {
  struct Case {
    const char* what;
    int64_t offered;
    std::vector<size_t> chunks;
    ReceiveFailure failure;
  };
  // An offer that is too small fails as soon as the chunks pass it: with 5 offered, 3 + 3 makes 6.
  // One that is too large can fail only at the end, when 1 byte stands against 1 MiB.
  const Case cases[] = {
      {"5 offered, 1 MiB sent", 5, {1 << 20}, ReceiveFailure::tooLong},
      {"5 offered, 3 + 3 sent", 5, {3, 3}, ReceiveFailure::tooLong},
      {"nothing offered, 1 byte sent", 0, {1}, ReceiveFailure::tooLong},
      {"1 MiB offered, 1 byte sent", 1 << 20, {1}, ReceiveFailure::tooShort},
      {"4 offered, none sent", 4, {}, ReceiveFailure::tooShort},
      {"negative size", -1, {}, ReceiveFailure::badSize},
  };
  for (const Case& c : cases) {
    failed.clear();
    received.clear();
    Uuid tid = Uuid::random();
    offer(tid, "lie.bin", c.offered);
    for (size_t n : c.chunks)
      chunk(tid, patternBytes(n));
    // Sent in every case, even when the transfer has failed already, so the single failure checked
    // below also shows that a late end adds none.
    end(tid);
    EXPECT_TRUE(received.empty()) << c.what;
    ASSERT_EQ(failed.size(), 1u) << c.what;
    EXPECT_EQ(failed[0].second, c.failure) << c.what;
    EXPECT_FALSE(folders->exists(tempPath(tid))) << c.what;
    EXPECT_EQ(transfer->incomingCount(), 0u) << c.what;
  }
  EXPECT_EQ(folders->openWriters(), 0);
}

TEST_F(Receiving, AtMostSixteenOpenTransfers) {
  std::vector<Uuid> open;
  // Fills every place with transfers that stay open, since no end is sent for them.
  for (size_t i = 0; i < kMaxIncomingTransfers; ++i) {
    open.push_back(Uuid::random());
    offer(open.back(), "f" + std::to_string(i), 1);
  }
  EXPECT_TRUE(failed.empty());
  Uuid extra = Uuid::random();
  offer(extra, "seventeen", 1);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].first.name, "seventeen");
  EXPECT_EQ(failed[0].second, ReceiveFailure::tooMany);
  // A refused offer must not leave a file behind or take up a place.
  EXPECT_FALSE(folders->exists(tempPath(extra)));
  EXPECT_EQ(transfer->incomingCount(), kMaxIncomingTransfers);
  // Its chunks and end change nothing; once one transfer is done, a new offer is taken.
  chunk(extra, toBytes("x"));
  end(extra);
  EXPECT_TRUE(received.empty());
  chunk(open[0], toBytes("a"));
  end(open[0]);
  EXPECT_EQ(received.size(), 1u);
  // Offers the refused id again: the earlier refusal must not count against it once a place is
  // free.
  offer(extra, "seventeen", 1);
  EXPECT_EQ(failed.size(), 1u);
  EXPECT_EQ(transfer->incomingCount(), kMaxIncomingTransfers);
}

TEST_F(Receiving, OffersBeyondTheFreeSpaceAreRefused) {
  // 100 MB free on a 1 GB disk: the margin is 50 MB (a twentieth, capped at 64 MiB).
  folders->setReportedSpace(DiskSpace{100'000'000, 1'000'000'000});
  Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
  offer(a, "a.bin", 30'000'000);
  offer(b, "b.bin", 30'000'000);  // 30 MB still to come for a: 60 + 50 > 100
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].first.name, "b.bin");
  EXPECT_EQ(failed[0].second, ReceiveFailure::noSpace);
  // The refused b no longer counts, so a's 30 MB and these 20 MB plus the margin come to exactly
  // the 100 MB free. An exact fit is accepted.
  offer(c, "c.bin", 20'000'000);  // 50 + 50 fits
  EXPECT_EQ(failed.size(), 1u);
  EXPECT_EQ(transfer->incomingCount(), 2u);
}

// Sends from simulated folders over a link that records messages. With hold set, the link keeps
// completions back until the test releases them, which shows what the sender does while it waits.
class Sending : public ::testing::Test {
 protected:
  void send(const std::string& path) {
    transfer->send(path, link, [this](SendOutcome outcome) { outcomes.push_back(outcome); });
    scheduler.runUntilIdle();
  }
  // Releases held completions one at a time, letting the queues run after each.
  bool releaseOne() {
    // Returns false when no completion is held, which the tests use to tell that the sender waits
    // for nothing more.
    bool released = link->releaseOne();
    scheduler.runUntilIdle();
    return released;
  }
  SimScheduler scheduler;
  std::shared_ptr<SimQueue> server = scheduler.makeQueue("kestrow.net");
  std::shared_ptr<SimQueue> files = scheduler.makeQueue("kestrow.files");
  std::shared_ptr<SimFolders> folders = std::make_shared<SimFolders>();
  std::shared_ptr<FileTransfer> transfer = FileTransfer::create(folders, server, files);
  std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
  std::vector<SendOutcome> outcomes;
};

TEST_F(Sending, OneChunkInFlightWithProgress) {
  // Two full chunks and a remainder of 10 bytes make three chunks.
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
  // Only one chunk is out although more of the file remains: the next is sent when the completion
  // of this one is released. That bounds how much of a large file waits in memory.
  EXPECT_EQ(link->count(MessageType::fileChunk), 1);
  EXPECT_TRUE(releaseOne());
  EXPECT_EQ(link->count(MessageType::fileChunk), 2);
  EXPECT_TRUE(releaseOne());
  EXPECT_EQ(link->count(MessageType::fileChunk), 3);
  // The last chunk has been sent but not completed, so neither the end message nor the outcome may
  // appear yet.
  EXPECT_EQ(link->count(MessageType::fileEnd), 0);
  EXPECT_TRUE(outcomes.empty());
  EXPECT_TRUE(releaseOne());
  // The end message leaves no completion to release, so the transfer finished with the third
  // chunk.
  EXPECT_FALSE(releaseOne());

  EXPECT_EQ(link->count(MessageType::fileEnd), 1);
  EXPECT_EQ(link->sent.back().type, MessageType::fileEnd);
  EXPECT_EQ(outcomes, std::vector<SendOutcome>{SendOutcome::sent});
  EXPECT_EQ(chunkBytes(link->sent, offers[0].id), data);
  // One report follows each of the three chunks and one more comes at the end, so 1.0 appears
  // twice.
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_DOUBLE_EQ(progress[0], double(kFileChunkSize) / double(data.size()));
  EXPECT_DOUBLE_EQ(progress[2], 1.0);
  EXPECT_DOUBLE_EQ(progress[3], 1.0);
}

TEST_F(Sending, CompletionsArrivingAtOnceDoNotNest) {
  Bytes data = patternBytes(40 * kFileChunkSize);
  folders->addFile("/home/user/big", data);
  // Nothing is held here, so all forty chunks go through in one call. If each completion sent the
  // next chunk from inside itself, the call depth would grow with the file's size.
  send("/home/user/big");
  EXPECT_EQ(link->count(MessageType::fileChunk), 40);
  EXPECT_EQ(outcomes, std::vector<SendOutcome>{SendOutcome::sent});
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
  // There is no chunk to report on, so the final report is the only one, and it must be 1.0 and
  // not a division by the size of zero.
  EXPECT_EQ(progress, std::vector<double>{1.0});
  EXPECT_EQ(outcomes, std::vector<SendOutcome>{SendOutcome::sent});
}

TEST_F(Sending, UnopenableFilesSendNothing) {
  folders->addFile("/home/user/locked", toBytes("x"));
  folders->setUnreadable("/home/user/locked");
  folders->addSpecial("/home/user/fifo");
  send("/home/user/locked");
  send("/home/user/missing");
  send("/home/user/fifo");
  EXPECT_TRUE(link->sent.empty());
  // A missing file and an unreadable one give the same outcome; something that is not a regular
  // file has its own. The order is that of the calls, as each send is drained before the next.
  EXPECT_EQ(outcomes, (std::vector<SendOutcome>{SendOutcome::notOpened, SendOutcome::notOpened,
                                                SendOutcome::notRegular}));
}

// A read error is not the end of the file: no fileEnd (which would make a cut-off file look
// whole), and the outcome says it failed.
TEST_F(Sending, ReadErrorMidFileIsAFailureWithoutFileEnd) {
  folders->addFile("/home/user/flaky", patternBytes(3 * kFileChunkSize));
  // The first read succeeds and later ones fail, so one of three chunks gets out.
  folders->failReadsAfter("/home/user/flaky", 1);
  std::vector<double> progress;
  transfer->onSendProgress = [&](const Uuid&, double fraction) { progress.push_back(fraction); };
  send("/home/user/flaky");
  EXPECT_EQ(link->count(MessageType::fileChunk), 1);
  EXPECT_EQ(link->count(MessageType::fileEnd), 0);
  EXPECT_EQ(outcomes, std::vector<SendOutcome>{SendOutcome::readFailed});
  EXPECT_EQ(progress.size(), 1u);
  // Progress stops at about a third. A final report of 1.0 would make the failed send look
  // complete.
  EXPECT_LT(progress.back(), 1.0);
}

TEST_F(Sending, ProgressStopsOnceTheEngineIsGoneButTheFileFinishes) {
  folders->addFile("/home/user/f", patternBytes(kFileChunkSize + 1));
  int progressCalls = 0;
  transfer->onSendProgress = [&](const Uuid&, double) { ++progressCalls; };
  link->hold = true;
  send("/home/user/f");
  // Drops the fixture's reference while the first chunk's completion is still held. The send in
  // progress must therefore own what it needs to read on and finish.
  transfer.reset();
  while (releaseOne()) {
  }
  // The first report would follow the first completion, which is released after the transfer is
  // gone, so none is made at all.
  EXPECT_EQ(progressCalls, 0);
  EXPECT_EQ(link->count(MessageType::fileEnd), 1);
  EXPECT_EQ(outcomes, std::vector<SendOutcome>{SendOutcome::sent});
}

}  // namespace
}  // namespace tavlio
