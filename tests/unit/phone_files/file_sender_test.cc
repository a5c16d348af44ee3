/*
 * Sends files from a temporary folder through the client's session and checks what arrives at the
 * host. A sender is opened on a path, given its callbacks, then started. It sends the offer, then
 * one chunk at a time, each waiting until the connection reports the previous one written, and
 * last the end message. Holding and releasing completions on the client's side of the stream pair
 * lets a test stop the transfer between any two chunks.
 */
#include "phone/file_sender.h"

#include <gtest/gtest.h>

#include "protocol/json_codec.h"
#include "protocol/payloads.h"
#include "session_fixture.h"

namespace tavlio {
namespace {

using testing::SessionFixture;
using testing::TempFolder;

// The i / 7 term makes chunks differ. i * 131 alone repeats every 256 bytes, so every 262,144-byte
// chunk would look the same and a swapped or repeated one would go unnoticed. With it, byte 0 is 0
// and byte 262,144 is 37,449 & 0xFF = 73.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = char((i * 131 + i / 7) & 0xFF);
  return s;
}

class FileSenderTest : public SessionFixture {
 protected:
  // An empty offered name makes the offer carry the file's own name. The callbacks are set before
  // the sender is returned, so they are in place before a test can call start. On failure this
  // returns null and the caller's ASSERT stops the test.
  std::shared_ptr<FileSender> open(const std::string& name, std::string offered = {}) {
    auto sender =
        FileSender::open(dir.file(name), std::move(offered),
                         [this](MessageType type, ByteView payload, std::function<void()> written) {
                           client->send(type, payload, std::move(written));
                         });
    EXPECT_TRUE(sender) << (sender ? "" : sender.error());
    if (!sender)
      return nullptr;
    sender.value()->onDone = [this](const FileSender::Done& d) { done.push_back(d); };
    sender.value()->onProgress = [this](int64_t sent, int64_t) { progress.push_back(sent); };
    return sender.value();
  }

  size_t chunksAtHost() const { return hostPayloads(MessageType::fileChunk).size(); }

  // The bytes the host would assemble, checked against the offer's id.
  std::string assembled(const Uuid& id) const {
    // Payloads are joined in the order they arrived, so a chunk out of order gives a wrong result
    // here. Each must carry the offer's id.
    std::string out;
    for (const auto& p : hostPayloads(MessageType::fileChunk)) {
      auto chunk = decodeFileChunk(p);
      EXPECT_TRUE(chunk && chunk->id == id);
      if (chunk)
        out.append(chunk->data.begin(), chunk->data.end());
    }
    return out;
  }

  TempFolder dir;
  std::vector<FileSender::Done> done;
  std::vector<int64_t> progress;
};

TEST_F(FileSenderTest, OneChunkInFlightUntilTheConnectionReportsItWritten) {
  // Two full chunks and 1,000 bytes: 2 * 262,144 + 1,000 = 525,288 bytes in three chunks.
  const size_t size = 2 * kPhoneFileChunkSize + 1000;
  dir.write("movie.bin", pattern(size));
  auto sender = open("movie.bin");
  ASSERT_TRUE(sender);
  // Must come before start, or the first completion would come back at once and the next chunk
  // would follow.
  pair->a().setHoldCompletions(true);
  sender->start();
  sched.runUntilIdle();

  // The offer and the first chunk went out; the second waits for the first one's completion.
  auto offers = hostPayloads(MessageType::fileOffer);
  ASSERT_EQ(offers.size(), 1u);
  auto offer = decodeRecord<FileOffer>(offers[0]);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->name, "movie.bin");
  EXPECT_EQ(offer->size, int64_t(size));
  EXPECT_EQ(chunksAtHost(), 1u);
  // Time alone must not release the next chunk; only the completion does. Progress is still empty
  // because it counts bytes written, not bytes handed over.
  sched.advance(10);
  EXPECT_EQ(chunksAtHost(), 1u);
  EXPECT_TRUE(progress.empty());

  // Each release lets exactly one more chunk out. With all three at the host there is still no end
  // message, because the third chunk's own completion is outstanding.
  for (size_t expected : {2u, 3u}) {
    pair->a().releaseCompletions();
    sched.runUntilIdle();
    EXPECT_EQ(chunksAtHost(), expected);
    EXPECT_TRUE(hostPayloads(MessageType::fileEnd).empty());
  }
  pair->a().releaseCompletions();
  sched.runUntilIdle();
  ASSERT_EQ(hostPayloads(MessageType::fileEnd).size(), 1u);
  EXPECT_EQ(decodeRecord<FileEnd>(hostPayloads(MessageType::fileEnd)[0])->id, offer->id);
  EXPECT_EQ(progress, (std::vector<int64_t>{int64_t(kPhoneFileChunkSize),
                                            int64_t(2 * kPhoneFileChunkSize), int64_t(size)}));
  // Full chunks of 262,144 bytes, then the rest.
  auto chunks = hostPayloads(MessageType::fileChunk);
  // Each payload is the 16-byte id followed by the data, so a full one has 262,160 bytes and the
  // last 1,016.
  EXPECT_EQ(chunks[0].size(), 16 + kPhoneFileChunkSize);
  EXPECT_EQ(chunks[2].size(), 16 + 1000u);
  EXPECT_EQ(assembled(offer->id), pattern(size));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].size, int64_t(size));
  EXPECT_EQ(done[0].id, offer->id);
}

TEST_F(FileSenderTest, MessagesGoInOrderAndEndWithFileEnd) {
  dir.write("notes.txt", "some notes");
  // The second argument replaces the file's own name in the offer, while the contents still come
  // from notes.txt.
  auto sender = open("notes.txt", "renamed.txt");
  ASSERT_TRUE(sender);
  sender->start();
  sched.runUntilIdle();
  std::vector<MessageType> types;
  // The session may send pings of its own between the file messages, so they are left out before
  // the order is compared.
  for (const auto& [type, payload] : hostReceived)
    if (type != MessageType::ping)
      types.push_back(type);
  EXPECT_EQ(types, (std::vector<MessageType>{MessageType::fileOffer, MessageType::fileChunk,
                                             MessageType::fileEnd}));
  EXPECT_EQ(decodeRecord<FileOffer>(hostPayloads(MessageType::fileOffer)[0])->name, "renamed.txt");
  ASSERT_EQ(done.size(), 1u);
  // SHA-256 of "some notes".
  EXPECT_EQ(done[0].sha256, "237bac67a518e2dfc901ecbf060f59cde465d4644cf9d0783a877a321f9bbcb3");
}

TEST_F(FileSenderTest, AnEmptyFileIsAnOfferAndAnEnd) {
  dir.write("empty", "");
  auto sender = open("empty");
  ASSERT_TRUE(sender);
  sender->start();
  sched.runUntilIdle();
  EXPECT_EQ(hostPayloads(MessageType::fileOffer).size(), 1u);
  EXPECT_EQ(chunksAtHost(), 0u);
  EXPECT_EQ(hostPayloads(MessageType::fileEnd).size(), 1u);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(FileSenderTest, ALostConnectionStopsTheTransferWithoutAnEnd) {
  dir.write("big.bin", pattern(3 * kPhoneFileChunkSize));
  auto sender = open("big.bin");
  ASSERT_TRUE(sender);
  pair->a().setHoldCompletions(true);
  sender->start();
  sched.runUntilIdle();
  // A completion that carries an error must not count as written. The sender stops after one
  // chunk, sends no end and does not report itself done.
  pair->a().releaseCompletions(StreamError{"broken pipe"});
  sched.runUntilIdle();
  sched.advance(5);
  EXPECT_EQ(chunksAtHost(), 1u);
  EXPECT_TRUE(hostPayloads(MessageType::fileEnd).empty());
  EXPECT_TRUE(done.empty());
}

TEST(FileSenderOpen, RefusesWhatIsNotAReadableFile) {
  TempFolder dir;
  // The refusals come from open itself, before anything is sent, so a send function that does
  // nothing is enough.
  auto noop = [](MessageType, ByteView, std::function<void()>) {};
  auto missing = FileSender::open(dir.file("missing"), {}, noop);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot open"), std::string::npos) << missing.error();
  // A folder exists but holds no bytes to send, so it gets a message of its own, different from
  // the one for a missing path.
  auto folder = FileSender::open(dir.path(), {}, noop);
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("not a file"), std::string::npos) << folder.error();
}

}  // namespace
}  // namespace tavlio
