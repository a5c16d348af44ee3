/*
 * Drives a FileReceiver with the messages a host sends for a file: an offer, chunks tagged with
 * the offer's id, and an end. Most tests pass them through a real session between client and host
 * in memory, and the last two call handle directly. Bytes collect in a hidden ".part" file, and
 * only the end message gives the file its cleaned, unused name and reports it through onSaved. The
 * checks look at the folder itself as well as the callbacks, so leftovers show up too.
 */
#include "phone/file_receiver.h"

#include <gtest/gtest.h>

#include "protocol/json_codec.h"
#include "protocol/payloads.h"
#include "session_fixture.h"

namespace tavlio {
namespace {

using testing::SessionFixture;
using testing::TempFolder;

// SHA-256 of "hello world".
constexpr const char* kHelloWorldSha256 =
    "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9";

class FileReceiverTest : public SessionFixture {
 protected:
  // The client's handler points into this object, whose members are gone before the base class is
  // destroyed. SessionFixture's destructor clears the handler for that reason.
  FileReceiverTest() : receiver(dir.path()) {
    client->onMessage = [this](MessageType type, const Bytes& payload) {
      receiver.handle(type, payload);
    };
    receiver.onSaved = [this](const ReceivedFile& f) { saved.push_back(f); };
    receiver.onFailed = [this](const FileOffer&, const std::string& e) { failures.push_back(e); };
  }

  // The host sends a whole file as the host does: offer, chunks, end.
  Uuid sendFile(const std::string& name, const std::vector<std::string>& chunks) {
    // The offered size is the sum of the chunks, so "hello", " " and "world" are offered as 5 + 1
    // + 5 = 11 bytes. The scheduler runs until idle, so the outcome is settled when this returns.
    Uuid id = Uuid::random();
    int64_t size = 0;
    for (const auto& c : chunks)
      size += int64_t(c.size());
    hostSends(MessageType::fileOffer, encodeRecord(FileOffer{id, name, size}));
    for (const auto& c : chunks)
      hostSends(MessageType::fileChunk, encodeFileChunk(id, toBytes(c)));
    hostSends(MessageType::fileEnd, encodeRecord(FileEnd{id}));
    sched.runUntilIdle();
    return id;
  }

  // Declared before the receiver so that it is destroyed after it: the receiver can then still
  // remove its unfinished files from a folder that exists.
  TempFolder dir;
  FileReceiver receiver;
  std::vector<ReceivedFile> saved;
  std::vector<std::string> failures;
};

TEST_F(FileReceiverTest, AFileArrivesWholeWithItsDigest) {
  // Checked first so that a failed handshake shows up as such and not as a missing file.
  ASSERT_EQ(client->state(), PhoneClient::State::authorized);
  sendFile("greeting.txt", {"hello", " ", "world"});
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].path, dir.file("greeting.txt"));
  EXPECT_EQ(saved[0].size, 11);
  EXPECT_EQ(saved[0].sha256, kHelloWorldSha256);
  EXPECT_EQ(dir.read("greeting.txt"), "hello world");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"greeting.txt"});
  EXPECT_TRUE(failures.empty());
}

TEST_F(FileReceiverTest, NothingAppearsUnderItsNameBeforeTheEnd) {
  Uuid id = Uuid::random();
  // Six bytes are offered and three sent, with no end message, so the transfer stays open.
  hostSends(MessageType::fileOffer, encodeRecord(FileOffer{id, "big.bin", 6}));
  hostSends(MessageType::fileChunk, encodeFileChunk(id, toBytes(std::string("abc"))));
  sched.runUntilIdle();
  // Only the hidden temporary file exists while the transfer runs.
  EXPECT_EQ(dir.names(), std::vector<std::string>{".tavlio-" + id.string() + ".part"});
  EXPECT_TRUE(saved.empty());

  // The connection drops: the partial file goes with it.
  pair->b().failTransport(StreamError{"gone"});
  sched.runUntilIdle();
  // The fixture does not tie the loss of the connection to the receiver, so the test makes this
  // call itself.
  receiver.cancelAll();
  EXPECT_TRUE(dir.names().empty());
}

// Covers names with and without an extension: the number goes before ".pdf", but at the end of
// "notes".
TEST_F(FileReceiverTest, SameNameTwiceIsNumbered) {
  sendFile("report.pdf", {"first"});
  sendFile("report.pdf", {"second"});
  sendFile("notes", {"a"});
  sendFile("notes", {"b"});
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(dir.read("report.pdf"), "first");
  EXPECT_EQ(dir.read("report 2.pdf"), "second");
  EXPECT_EQ(dir.read("notes"), "a");
  EXPECT_EQ(dir.read("notes 2"), "b");
}

TEST_F(FileReceiverTest, HostileNamesStayInsideTheFolder) {
  for (std::string name : {"../../x", "/etc/passwd", "..", ".", ".hidden", ""})
    sendFile(name, {"payload"});
  ASSERT_EQ(saved.size(), 6u);
  for (const auto& f : saved) {
    EXPECT_EQ(f.path.rfind(dir.path() + "/", 0), 0u) << f.path;
    // No second "/" after the folder's own means that the file lies directly in the folder and not
    // in one below it.
    EXPECT_EQ(f.path.find('/', dir.path().size() + 1), std::string::npos) << f.path;
  }
  // Slashes become "-" and leading dots go, so "../../x" turns into "-..-x". The names "..", "."
  // and "" have nothing left and share the fallback "file", numbered as they arrive.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"-..-x", "-etc-passwd", "file", "file 2",
                                                   "file 3", "hidden"}));
}

TEST_F(FileReceiverTest, UnknownIdsShortChunksAndBadRecordsChangeNothing) {
  Uuid id = Uuid::random();
  hostSends(MessageType::fileOffer, encodeRecord(FileOffer{id, "kept.txt", 2}));
  // A chunk for an id that was not offered must not end up in the one open transfer.
  hostSends(MessageType::fileChunk, encodeFileChunk(Uuid::random(), toBytes(std::string("xx"))));
  // A chunk begins with a 16-byte id, so 15 bytes cannot even name a transfer.
  hostSends(MessageType::fileChunk, Bytes(15, 0));
  hostSends(MessageType::fileChunk, encodeFileChunk(id, {}));  // empty chunk: fine
  hostSends(MessageType::fileChunk, encodeFileChunk(id, toBytes(std::string("ok"))));
  // An id that is a number does not decode, and the end after it names an unknown transfer.
  // Neither may close the open one.
  hostSends(MessageType::fileEnd, toBytes(std::string("{\"id\":12}")));
  hostSends(MessageType::fileEnd, encodeRecord(FileEnd{Uuid::random()}));
  sched.runUntilIdle();
  EXPECT_TRUE(saved.empty());
  // The transfer has survived everything above, and the end with its own id still saves exactly
  // "ok".
  hostSends(MessageType::fileEnd, encodeRecord(FileEnd{id}));
  sched.runUntilIdle();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(dir.read("kept.txt"), "ok");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"kept.txt"});
}

TEST_F(FileReceiverTest, InterleavedTransfersKeepTheirBytesApart) {
  Uuid a = Uuid::random(), b = Uuid::random();
  hostSends(MessageType::fileOffer, encodeRecord(FileOffer{a, "a.txt", 4}));
  hostSends(MessageType::fileOffer, encodeRecord(FileOffer{b, "b.txt", 4}));
  // The chunks alternate between the two ids, so only the id in each chunk can keep the contents
  // apart.
  for (const char* part : {"12", "34"}) {
    hostSends(MessageType::fileChunk, encodeFileChunk(a, toBytes(std::string("a") + part)));
    hostSends(MessageType::fileChunk, encodeFileChunk(b, toBytes(std::string("b") + part)));
  }
  // The second offer ends first, so the order in saved follows the end messages and not the
  // offers.
  hostSends(MessageType::fileEnd, encodeRecord(FileEnd{b}));
  hostSends(MessageType::fileEnd, encodeRecord(FileEnd{a}));
  sched.runUntilIdle();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].offer.name, "b.txt");
  EXPECT_EQ(dir.read("a.txt"), "a12a34");
  EXPECT_EQ(dir.read("b.txt"), "b12b34");
}

TEST_F(FileReceiverTest, AnEmptyFileIsSaved) {
  // With no chunks the host sends only an offer of size 0 and an end. The digest below is the
  // SHA-256 of no bytes.
  sendFile("empty.txt", {});
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].size, 0);
  EXPECT_EQ(saved[0].sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(dir.read("empty.txt"), "");
}

TEST(FileReceiverAlone, AFolderThatCannotBeWrittenReportsTheOffer) {
  FileReceiver receiver("/nonexistent-folder-for-phone-files");
  std::vector<std::string> failures;
  receiver.onFailed = [&](const FileOffer&, const std::string& e) { failures.push_back(e); };
  // The failure is reported while the offer is handled, without waiting for chunks, and no
  // transfer is left open for it.
  receiver.handle(MessageType::fileOffer, encodeRecord(FileOffer{Uuid::random(), "a.txt", 1}));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("cannot create"), std::string::npos) << failures[0];
  EXPECT_EQ(receiver.openTransfers(), 0u);
}

TEST(FileReceiverAlone, DestroyingItRemovesUnfinishedFiles) {
  TempFolder dir;
  {
    FileReceiver receiver(dir.path());
    Uuid id = Uuid::random();
    receiver.handle(MessageType::fileOffer, encodeRecord(FileOffer{id, "a.txt", 9}));
    receiver.handle(MessageType::fileChunk, encodeFileChunk(id, toBytes(std::string("part"))));
    EXPECT_EQ(dir.names().size(), 1u);
  }
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace tavlio
