/*
 * Runs a FramedConnection over an in-memory stream pair and checks what it delivers, sends and
 * reports for given bytes, from chunking and length limits to sealing, completions and closing. A
 * frame here is one type byte, a four-byte big-endian length and the payload; once ciphers are
 * installed, the real type moves inside the sealed payload. Tests start the connection, install
 * the test ciphers if needed, push raw bytes from the peer end, then read the recorded messages
 * and closes. Stream events run through a simulated scheduler, so results are checked only after
 * it has run. Tests with a table of cases build a new stream pair per row.
 */
#include "protocol/framed_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "channel_fixture.h"
#include "protocol/payloads.h"

namespace tavlio {
namespace {

using testing::frameBytes;
using testing::sealedFrameBytes;

// Adds nothing to the shared fixture but a suite name. Googletest builds a new fixture object for
// each test, so cipher counters and recorded events do not carry over from one test to the next.
class FramedConnectionTest : public testing::ChannelFixture {};

// Byte i is i * 7 + 3 cut to 8 bits: index 36 gives 255 and index 37 gives 262, stored as 6. The
// sequence repeats only after 256 bytes, so a lost, doubled or shifted byte shows up in a
// comparison, which a constant fill would hide.
Bytes patterned(size_t size) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i)
    b[i] = uint8_t(i * 7 + 3);
  return b;
}

TEST_F(FramedConnectionTest, BytesOneAtATimeYieldExactlyTheFramesSent) {
  // The chunk size belongs to the receiving end, so the peer may send the wire in one write and
  // the connection still gets it a byte at a time, with splits inside headers as well as payloads.
  pair.a().setDeliveryChunkSize(1);
  startConnection();
  const Bytes big = patterned(1000);
  Bytes wire = frameBytes(MessageType::ping);
  append(wire, frameBytes(MessageType::clipboard, toBytes("{\"text\":\"x\"}")));
  append(wire, frameBytes(MessageType::fileChunk, big));
  peerSend(wire);

  // One data call per byte: 5 for the ping, 5 + 12 for the clipboard and 5 + 1000 for the file
  // chunk, 1027 in all. Without this check the test could pass on a wire that was not split.
  EXPECT_EQ(dataCalls, int(wire.size()));
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].type, MessageType::ping);
  EXPECT_TRUE(received[0].payload.empty());
  EXPECT_EQ(received[1].type, MessageType::clipboard);
  EXPECT_EQ(toString(received[1].payload), "{\"text\":\"x\"}");
  EXPECT_EQ(received[2].type, MessageType::fileChunk);
  EXPECT_EQ(received[2].payload, big);
  EXPECT_TRUE(closes.empty());
}

TEST_F(FramedConnectionTest, LargeFrameAcrossManyChunksIsDeliveredOnceWhole) {
  pair.a().setDeliveryChunkSize(4096);
  startConnection();
  // The first frame is 300005 bytes. 73 chunks of 4096 cover 299008 of them, so its last 997 bytes
  // arrive in chunk 74 together with the whole fileEnd frame, which must not be taken for payload.
  const Bytes payload = patterned(300000);
  Bytes wire = frameBytes(MessageType::fileChunk, payload);
  append(wire, frameBytes(MessageType::fileEnd, toBytes("{}")));
  peerSend(wire);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].payload, payload);
  EXPECT_EQ(received[1].type, MessageType::fileEnd);
}

TEST_F(FramedConnectionTest, TwoFramesInOneChunkAreDeliveredInOrderInTheSameCall) {
  startConnection();
  Bytes wire = frameBytes(MessageType::ping, toBytes("first"));
  append(wire, frameBytes(MessageType::goodbye, toBytes("second")));
  peerSend(wire);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].type, MessageType::ping);
  EXPECT_EQ(toString(received[0].payload), "first");
  EXPECT_EQ(received[1].type, MessageType::goodbye);
  // Each received message keeps the number of the data call it came in. Equal numbers show that
  // the second frame was cut from the same chunk and did not wait for more bytes.
  EXPECT_EQ(received[0].dataCall, received[1].dataCall);
}

// One header to try. The length is only declared, not sent, and a preKeyLimit of 0 leaves just the
// general 64 MiB limit in force.
struct LengthCase {
  const char* name;
  uint32_t length;
  uint32_t preKeyLimit;
  bool closesAtOnce;
};

// Only the 5 header bytes are sent: an acceptable length waits for its payload, a too-large one
// ends the connection before any payload arrives.
TEST_F(FramedConnectionTest, LengthLimitsAreCheckedOnTheHeader) {
  // Both limits are inclusive: 64 * 1024 * 1024 = 67108864 is accepted and one more is not, and
  // likewise 65536 against 65537. The last row shows that a pre-key limit does not replace the
  // general one.
  const LengthCase cases[] = {
      {"64 MiB waits", 67108864, 0, false},
      {"64 MiB + 1 closes", 67108865, 0, true},
      {"u32 max closes", 0xffffffff, 0, true},
      {"pre-key limit itself waits", 65536, 65536, false},
      {"pre-key limit + 1 closes", 65537, 65536, true},
      {"64 MiB + 1 closes under a pre-key limit", 67108865, 65536, true},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs its own streams and connection, because some rows end with the connection
    // closed and a closed one reads nothing more.
    MemoryStreamPair streams(host, phone);
    auto conn = std::make_shared<FramedConnection>(streams.takeA(), host);
    int closeCount = 0;
    std::optional<StreamError> closeError;
    conn->onClose = [&](std::optional<StreamError> e) {
      ++closeCount;
      closeError = e;
    };
    conn->setPreKeyFrameLimit(c.preKeyLimit);
    conn->start();
    auto raw = streams.takeB();
    raw->start();
    // The header is built by hand so that a length such as 0xffffffff can be declared without a
    // payload of that size behind it.
    Bytes header{uint8_t(MessageType::clientHello)};
    putU32BE(header, c.length);
    raw->send(header, nullptr);
    sched.runUntilIdle();
    EXPECT_EQ(conn->isClosed(), c.closesAtOnce);
    EXPECT_EQ(closeCount, c.closesAtOnce ? 1 : 0);
    // Holds for every row: a waiting connection has reported nothing, and a refused length is
    // closed without a StreamError, since the stream itself did not fail.
    EXPECT_FALSE(closeError);
    EXPECT_EQ(streams.a().ended(), c.closesAtOnce);
    if (!c.closesAtOnce) {
      // Part of the payload still leaves it waiting and open.
      raw->send(Bytes(1000, 1), nullptr);
      sched.runUntilIdle();
      EXPECT_FALSE(conn->isClosed());
    }
  }
}

TEST_F(FramedConnectionTest, PreKeyLimitAcceptsAFullFrameAtTheLimitAndStopsAfterKeys) {
  startConnection();
  connection->setPreKeyFrameLimit(65536);
  const Bytes atLimit = patterned(65536);
  peerSend(frameBytes(MessageType::clientHello, atLimit));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].payload, atLimit);

  // Installing ciphers ends the pre-key limit. The sealed frame below declares 1 + 200000 + 16 =
  // 200017 bytes, far above 65536, and must still be delivered.
  installTestCiphers();
  const Bytes bigger = patterned(200000);
  peerSend(sealedFrameBytes(peerSeal, uint8_t(MessageType::fileChunk), bigger));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].payload, bigger);
  EXPECT_TRUE(closes.empty());
}

TEST_F(FramedConnectionTest, PreKeyLimitClosesAnOversizedHandshakeFrame) {
  startConnection();
  connection->setPreKeyFrameLimit(65536);
  // One byte over the limit, this time with the whole payload present: having all the bytes at
  // hand must not get the frame delivered.
  peerSend(frameBytes(MessageType::clientHello, patterned(65537)));
  EXPECT_TRUE(received.empty());
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_FALSE(closes[0]);
  EXPECT_TRUE(peerClosed);
}

TEST_F(FramedConnectionTest, ZeroLengthPingIsFiveBytes) {
  startConnection();
  connection->send(MessageType::ping, {});
  sched.runUntilIdle();
  // Type 18 followed by a zero length in four bytes. An empty payload still needs the full header,
  // or the peer could not tell where the next frame starts.
  EXPECT_EQ(peerReceived, (Bytes{18, 0, 0, 0, 0}));
  connection->send(MessageType::clipboard, toBytes("ab"));
  sched.runUntilIdle();
  // The peer's bytes add up over the test, so the expected value holds the ping again, then type
  // 20, the length 2 with its low byte last, and the two payload bytes.
  EXPECT_EQ(peerReceived, (Bytes{18, 0, 0, 0, 0, 20, 0, 0, 0, 2, 'a', 'b'}));
}

TEST_F(FramedConnectionTest, UnknownTypeBeforeKeysIsDroppedAndReadingGoesOn) {
  startConnection();
  // Types 5 and 200 are not known to the connection. To find the clientHello it must still use
  // their lengths, stepping over 5 + 7 bytes and then over a bare 5-byte header.
  Bytes wire = frameBytes(5, toBytes("unknown"));
  append(wire, frameBytes(200, {}));
  append(wire, frameBytes(MessageType::clientHello, toBytes("{}")));
  peerSend(wire);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].type, MessageType::clientHello);
  EXPECT_TRUE(closes.empty());
}

TEST_F(FramedConnectionTest, SealedTypeBeforeKeysIsDeliveredAsIs) {
  startConnection();
  // With no receive cipher there is nothing to open the payload with, so it is handed on untouched
  // under the sealed type and the handler decides what to do.
  peerSend(frameBytes(MessageType::sealed, toBytes("opaque")));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].type, MessageType::sealed);
  EXPECT_EQ(toString(received[0].payload), "opaque");
}

TEST_F(FramedConnectionTest, AfterKeysAPlainPingClosesTheConnection) {
  startConnection();
  installTestCiphers();
  // A correctly sealed ping follows the plain one in the same write. It must not be delivered
  // either, as reading stops at the frame that broke the rule.
  Bytes wire = frameBytes(MessageType::ping);
  append(wire, sealedFrameBytes(peerSeal, uint8_t(MessageType::ping), {}));
  peerSend(wire);
  EXPECT_TRUE(received.empty());
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_FALSE(closes[0]);
  EXPECT_TRUE(peerClosed);
}

TEST_F(FramedConnectionTest, AfterKeysAPlainHandshakeFailedIsStillDelivered) {
  startConnection();
  installTestCiphers();
  // Unlike a plain ping, this type passes unsealed after the keys are in, so a peer that could not
  // finish the handshake can still say why.
  peerSend(frameBytes(MessageType::handshakeFailed, toBytes("{\"reason\":\"x\"}")));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].type, MessageType::handshakeFailed);
  EXPECT_EQ(toString(received[0].payload), "{\"reason\":\"x\"}");
  EXPECT_TRUE(closes.empty());
  // The plain frame used no counter: the first sealed frame still opens.
  peerSend(sealedFrameBytes(peerSeal, uint8_t(MessageType::ping), {}));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].type, MessageType::ping);
}

TEST_F(FramedConnectionTest, OneFlippedTagBitClosesOnceWithNoError) {
  startConnection();
  installTestCiphers();
  Bytes wire = sealedFrameBytes(peerSeal, uint8_t(MessageType::ping), toBytes("x"));
  // The tag is the last 16 bytes of the frame, so this changes the tag and leaves the ciphertext
  // as it was. Opening must fail on a single wrong bit.
  wire.back() ^= 0x01;
  // This frame is sealed correctly but comes after the broken one. It must neither be delivered
  // nor lead to a second close report.
  append(wire, sealedFrameBytes(peerSeal, uint8_t(MessageType::ping), {}));
  peerSend(wire);
  EXPECT_TRUE(received.empty());
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_FALSE(closes[0]);
  EXPECT_TRUE(connection->isClosed());
}

TEST_F(FramedConnectionTest, SealedFramesThatCannotCarryAMessageClose) {
  struct Case {
    const char* name;
    Bytes payload;  // the sealed frame's payload
  };
  // Sealing nothing gives a bare 16-byte tag. It opens correctly under the connection's receive
  // key, but the plaintext has no first byte to read the inner type from, so the frame must close
  // the connection. One sealed frame is enough because each row's receive cipher starts fresh.
  FrameCipher emptySealer(testing::fixedKey(1));
  auto emptyInner = emptySealer.seal({});
  ASSERT_TRUE(emptyInner.ok());
  const Case cases[] = {
      {"shorter than a tag", Bytes(15, 0)},
      {"empty plaintext", *emptyInner},
      {"no payload at all", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStreamPair streams(host, phone);
    auto conn = std::make_shared<FramedConnection>(streams.takeA(), host);
    int closeCount = 0;
    conn->onClose = [&](std::optional<StreamError> e) {
      ++closeCount;
      EXPECT_FALSE(e);
    };
    // The first cipher seals what the connection sends and the second opens what it receives. The
    // peer side therefore seals with key 1; with the two swapped, every row would close for the
    // wrong reason.
    conn->installCiphers(FrameCipher(testing::fixedKey(2)), FrameCipher(testing::fixedKey(1)));
    conn->start();
    auto raw = streams.takeB();
    raw->start();
    raw->send(frameBytes(uint8_t(MessageType::sealed), c.payload), nullptr);
    sched.runUntilIdle();
    EXPECT_TRUE(conn->isClosed());
    EXPECT_EQ(closeCount, 1);
  }
}

TEST_F(FramedConnectionTest, UnknownInnerTypeIsDroppedAndTheSessionGoesOn) {
  startConnection();
  installTestCiphers();
  // The unknown type is seen only after opening, so the dropped frame has used up a receive nonce.
  // The input frame is the peer's second sealed frame and opens only if that nonce was counted.
  Bytes wire = sealedFrameBytes(peerSeal, 5, toBytes("?"));
  append(wire, sealedFrameBytes(peerSeal, uint8_t(MessageType::input), toBytes("{}")));
  peerSend(wire);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].type, MessageType::input);
  EXPECT_EQ(toString(received[0].payload), "{}");
  EXPECT_TRUE(closes.empty());
}

TEST_F(FramedConnectionTest, VideoFramesCountUntilTheStreamCompletesThem) {
  startConnection();
  // Held completions keep the writes unfinished, which makes the count of pending frames visible.
  // Otherwise it would be back at zero by the time the scheduler is idle.
  pair.a().setHoldCompletions(true);
  int completed = 0;
  connection->send(MessageType::videoFrame, Bytes(100, 1), [&] { ++completed; });
  connection->send(MessageType::cameraFrame, Bytes(100, 2), [&] { ++completed; });
  connection->send(MessageType::ping, {}, [&] { ++completed; });
  sched.runUntilIdle();
  // Video and camera frames are counted and the ping is not, so three unfinished sends give 2.
  EXPECT_EQ(connection->pendingVideoFrames(), 2);
  EXPECT_EQ(completed, 0);

  pair.a().releaseCompletions();
  sched.runUntilIdle();
  EXPECT_EQ(connection->pendingVideoFrames(), 0);
  EXPECT_EQ(completed, 3);
  EXPECT_TRUE(closes.empty());
}

TEST_F(FramedConnectionTest, SealedVideoFramesAreCountedByTheirOwnType) {
  startConnection();
  installTestCiphers();
  pair.a().setHoldCompletions(true);
  // Once sealed, both frames carry the same outer type on the wire. The count must go by the type
  // passed to send, which gives 1 here and not 0 or 2.
  connection->send(MessageType::videoFrame, Bytes(10, 1));
  connection->send(MessageType::audioChunk, Bytes(10, 1));
  sched.runUntilIdle();
  EXPECT_EQ(connection->pendingVideoFrames(), 1);
}

TEST_F(FramedConnectionTest, ErrorCompletionLowersTheCountAndCloses) {
  startConnection();
  pair.a().setHoldCompletions(true);
  bool completed = false;
  connection->send(MessageType::videoFrame, Bytes(100, 1), [&] { completed = true; });
  sched.runUntilIdle();
  ASSERT_EQ(connection->pendingVideoFrames(), 1);

  // A failed completion must still lower the count, or a sender that waits on it would see a frame
  // pending for good. The caller's callback is skipped, and the failure is reported through
  // onClose instead.
  pair.a().releaseCompletions(StreamError{"broken pipe"});
  sched.runUntilIdle();
  EXPECT_EQ(connection->pendingVideoFrames(), 0);
  EXPECT_FALSE(completed);
  ASSERT_EQ(closes.size(), 1u);
  ASSERT_TRUE(closes[0]);
  EXPECT_EQ(closes[0]->message, "broken pipe");
  EXPECT_TRUE(connection->isClosed());
}

TEST_F(FramedConnectionTest, FailedWriteClosesWithItsErrorAndSkipsTheCompletion) {
  startConnection();
  // Here the write itself fails, so the peer gets no bytes. The outcome for the caller matches a
  // late error: no completion, and one close that carries the message.
  pair.a().failNextWrite(StreamError{"reset"});
  bool completed = false;
  connection->send(MessageType::ping, {}, [&] { completed = true; });
  sched.runUntilIdle();
  EXPECT_FALSE(completed);
  ASSERT_EQ(closes.size(), 1u);
  ASSERT_TRUE(closes[0]);
  EXPECT_EQ(closes[0]->message, "reset");
  EXPECT_TRUE(peerReceived.empty());
}

TEST_F(FramedConnectionTest, CompletionFromAnotherQueueIsDeliveredOnTheConnectionQueue) {
  auto streamThread = sched.makeQueue("stream-thread");
  // The stream now finishes writes on a different queue from the one the connection lives on. The
  // connection has to move back to the host queue before it runs the callback.
  pair.a().setCompletionQueue(streamThread);
  startConnection();
  bool onHostQueue = false;
  connection->send(MessageType::videoFrame, Bytes(10, 1), [&] { onHostQueue = host->isCurrent(); });
  sched.runUntilIdle();
  EXPECT_TRUE(onHostQueue);
  EXPECT_EQ(connection->pendingVideoFrames(), 0);
}

TEST_F(FramedConnectionTest, CompletionAfterCloseIsNotReported) {
  startConnection();
  pair.a().setHoldCompletions(true);
  bool completed = false;
  connection->send(MessageType::videoFrame, Bytes(10, 1), [&] { completed = true; });
  sched.runUntilIdle();
  // The close comes while the write is still unfinished. The late success must not run the
  // callback or report a second close, and the pending count still has to end at zero.
  connection->close();
  pair.a().releaseCompletions();
  sched.runUntilIdle();
  EXPECT_FALSE(completed);
  EXPECT_EQ(connection->pendingVideoFrames(), 0);
  EXPECT_EQ(closes.size(), 1u);
}

TEST_F(FramedConnectionTest, SealFailureClosesAndSendsNothing) {
  startConnection();
  // A send cipher with one nonce left: the first frame goes out, the second cannot be sealed.
  connection->installCiphers(
      FrameCipher(testing::fixedKey(2), std::numeric_limits<uint64_t>::max() - 1),
      FrameCipher(testing::fixedKey(1)));
  bool secondCompleted = false;
  connection->send(MessageType::pong, {});
  connection->send(MessageType::pong, {}, [&] { secondCompleted = true; });
  sched.runUntilIdle();
  // The counter starts at the maximum minus 1; the first pong uses that value and the second is
  // refused. Wrapping round would use a nonce twice under one key, so running out ends the
  // connection, with no StreamError because the stream is fine.
  EXPECT_EQ(pair.a().sendCount(), 1u);
  EXPECT_FALSE(secondCompleted);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_FALSE(closes[0]);
  EXPECT_TRUE(peerClosed);
}

// Frames longer than the peer accepts are not sent at all (a longer payload would also overflow
// the length field); the connection goes on.
TEST_F(FramedConnectionTest, OversizedMessagesAreNotSent) {
  startConnection();
  bool completed = false;
  connection->send(MessageType::fileChunk, Bytes(kMaxFrameLength + 1, 0),
                   [&] { completed = true; });
  installTestCiphers();
  // Sealed, a payload of kMaxFrameLength - 16 bytes would make a frame one byte too long.
  connection->send(MessageType::fileChunk, Bytes(kMaxFrameLength - 16, 0),
                   [&] { completed = true; });
  connection->send(MessageType::pong, {});
  sched.runUntilIdle();
  // A refused message is dropped quietly: its callback does not run and the connection stays open.
  // A caller therefore cannot count on a completion for every send.
  EXPECT_FALSE(completed);
  EXPECT_TRUE(closes.empty());
  ASSERT_EQ(pair.a().sendCount(), 1u);
  // The refused frame used no nonce: the pong is the first sealed frame.
  Bytes wire = pair.a().written();
  // Header 5, inner type 1 and tag 16: the pong has no payload, so the sealed frame is 22 bytes.
  ASSERT_EQ(wire.size(), 5u + 1 + 16);
  auto opened = peerOpen.open(ByteView(wire).subspan(5));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, Bytes{uint8_t(MessageType::pong)});
}

// Sealed frames reach the handler whole wherever they sit in the chunks: ending a chunk (opened
// and handed on in the receive buffer itself), followed by another frame in the same chunk, or
// completed by a later chunk that also starts the next frame.
TEST_F(FramedConnectionTest, SealedFramesAreOpenedWhereverTheyLieInTheChunks) {
  struct Case {
    const char* name;
    size_t chunkSize;  // 0: the whole wire in one chunk
  };
  // With 4093-byte chunks the first frame, 5 + 1 + 70000 + 16 = 70022 bytes, ends 441 bytes into
  // chunk 18. The same chunk then holds the whole input and ping frames and the start of the
  // second large one.
  const Case cases[] = {{"one chunk", 0}, {"byte by byte", 1}, {"odd chunks", 4093}};
  const Bytes big = patterned(70000);
  const Bytes small = toBytes("{\"x\":1}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStreamPair streams(host, phone);
    streams.a().setDeliveryChunkSize(c.chunkSize);
    auto conn = std::make_shared<FramedConnection>(streams.takeA(), host);
    std::vector<std::pair<MessageType, Bytes>> got;
    conn->onMessage = [&](MessageType t, Bytes p) { got.emplace_back(t, std::move(p)); };
    conn->installCiphers(FrameCipher(testing::fixedKey(2)), FrameCipher(testing::fixedKey(1)));
    conn->start();
    auto raw = streams.takeB();
    raw->start();
    // One cipher seals all five frames, so its nonces advance in the order in which the connection
    // opens them. A new cipher per frame would start again and fail from the second frame on.
    FrameCipher seal(testing::fixedKey(1));
    Bytes wire = sealedFrameBytes(seal, uint8_t(MessageType::fileChunk), big);
    append(wire, sealedFrameBytes(seal, uint8_t(MessageType::input), small));
    append(wire, sealedFrameBytes(seal, uint8_t(MessageType::ping), {}));
    append(wire, sealedFrameBytes(seal, uint8_t(MessageType::fileChunk), big));
    raw->send(wire, nullptr);
    sched.runUntilIdle();
    // Then a frame on its own: it ends its chunk.
    raw->send(sealedFrameBytes(seal, uint8_t(MessageType::clipboard), small), nullptr);
    sched.runUntilIdle();
    ASSERT_EQ(got.size(), 5u);
    EXPECT_FALSE(conn->isClosed());
    EXPECT_EQ(got[0].first, MessageType::fileChunk);
    EXPECT_EQ(got[0].second, big);
    EXPECT_EQ(got[1].first, MessageType::input);
    EXPECT_EQ(got[1].second, small);
    EXPECT_EQ(got[2].first, MessageType::ping);
    EXPECT_TRUE(got[2].second.empty());
    EXPECT_EQ(got[3].second, big);
    EXPECT_EQ(got[4].first, MessageType::clipboard);
    EXPECT_EQ(got[4].second, small);
  }
}

// A frame written in place (makeFrame, payload(), send) leaves exactly the bytes the copying
// send(type, payload) leaves, plain and sealed, and opens to the message on the other side.
TEST_F(FramedConnectionTest, FrameWrittenInPlaceIsTheSameFrameOnTheWire) {
  const Bytes unit = patterned(5000);
  for (bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "plain");
    // Index 0 holds the bytes from the copying send and index 1 those from the frame written in
    // place.
    Bytes wires[2];
    for (int inPlace = 0; inPlace < 2; ++inPlace) {
      MemoryStreamPair streams(host, phone);
      // Each pass gets a new connection and new ciphers, so both start at the same nonce with the
      // same keys. Only then can the two sealed wires be equal byte for byte.
      auto conn = std::make_shared<FramedConnection>(streams.takeA(), host);
      if (sealed)
        conn->installCiphers(FrameCipher(testing::fixedKey(2)), FrameCipher(testing::fixedKey(1)));
      conn->start();
      int completed = 0;
      if (inPlace) {
        // The payload size has to be known up front, as the frame is made with that much room and
        // writeVideoFrame fills it directly.
        auto frame = conn->makeFrame(MessageType::videoFrame, videoFramePayloadSize(unit.size()));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->type(), MessageType::videoFrame);
        ASSERT_TRUE(writeVideoFrame(frame->payload(), true, unit));
        conn->send(*std::move(frame), [&] { ++completed; });
        EXPECT_EQ(conn->pendingVideoFrames(), 1);
      } else {
        conn->send(MessageType::videoFrame, encodeVideoFrame(true, unit), [&] { ++completed; });
      }
      sched.runUntilIdle();
      EXPECT_EQ(completed, 1);
      EXPECT_EQ(conn->pendingVideoFrames(), 0);
      wires[inPlace] = streams.a().written();
    }
    EXPECT_EQ(wires[0], wires[1]);
    ByteView wire(wires[1]);
    ASSERT_GE(wire.size(), 5u);
    // The length field counts what follows the 5-byte header. In a sealed frame that includes the
    // inner type byte and the tag.
    EXPECT_EQ(readU32BE(wire.data() + 1), wire.size() - 5);
    Bytes payload(wire.begin() + 5, wire.end());
    if (sealed) {
      EXPECT_EQ(wire[0], uint8_t(MessageType::sealed));
      // Key 2 is the connection's send key. The opened bytes start with the real type, which is
      // taken off so that the plain and sealed cases share the decoding below.
      FrameCipher open(testing::fixedKey(2));
      auto opened = open.open(payload);
      ASSERT_TRUE(opened.ok());
      ASSERT_FALSE(opened->empty());
      EXPECT_EQ((*opened)[0], uint8_t(MessageType::videoFrame));
      payload.assign(opened->begin() + 1, opened->end());
    } else {
      EXPECT_EQ(wire[0], uint8_t(MessageType::videoFrame));
    }
    auto decoded = decodeVideoFrame(payload);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->keyframe);
    EXPECT_TRUE(std::equal(unit.begin(), unit.end(), decoded->accessUnit.begin(),
                           decoded->accessUnit.end()));
  }
}

// The layout is fixed when the frame is made: one made before the keys and sent after them still
// leaves sealed; a frame sent twice goes once; a payload too long for a frame gets no frame.
TEST_F(FramedConnectionTest, InPlaceFramesFollowTheKeysAndTheLimits) {
  startConnection();
  // Made and filled before any cipher exists, yet the bytes must leave sealed with the inner type
  // in front, as the check on the opened frame shows.
  auto early = connection->makeFrame(MessageType::input, 2);
  ASSERT_TRUE(early);
  early->payload()[0] = '{';
  early->payload()[1] = '}';
  installTestCiphers();
  OutgoingFrame frame = *std::move(early);
  connection->send(std::move(frame));
  connection->send(std::move(frame));  // NOLINT(bugprone-use-after-move): sent already
  sched.runUntilIdle();
  ASSERT_EQ(pair.a().sendCount(), 1u);
  Bytes wire = pair.a().written();
  ASSERT_EQ(wire[0], uint8_t(MessageType::sealed));
  auto opened = peerOpen.open(ByteView(wire).subspan(5));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, (Bytes{uint8_t(MessageType::input), '{', '}'}));

  // Sealing adds 17 bytes, a type and a 16-byte tag. A payload of kMaxFrameLength - 16 would give
  // kMaxFrameLength + 1 and gets no frame, while kMaxFrameLength - 17 fits exactly.
  EXPECT_FALSE(connection->makeFrame(MessageType::fileChunk, kMaxFrameLength - 16));
  EXPECT_TRUE(connection->makeFrame(MessageType::fileChunk, kMaxFrameLength - 17));
  Bytes unit(10, 1);
  // Five bytes cannot hold a 10-byte unit, so the writer must report failure and not write past
  // the end.
  Bytes tooSmall(5);
  EXPECT_FALSE(writeVideoFrame(tooSmall, false, unit));
  EXPECT_TRUE(closes.empty());
}

TEST_F(FramedConnectionTest, CloseTwiceReportsOnce) {
  startConnection();
  connection->close();
  connection->close();
  sched.runUntilIdle();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_FALSE(closes[0]);
  EXPECT_TRUE(peerClosed);
  EXPECT_TRUE(pair.a().ended());
}

TEST_F(FramedConnectionTest, NothingIsSentOrDeliveredAfterClose) {
  startConnection();
  connection->close();
  bool completed = false;
  // Sending on a closed connection does nothing: no write reaches the stream and the completion is
  // not called.
  connection->send(MessageType::ping, {}, [&] { completed = true; });
  sched.runUntilIdle();
  EXPECT_FALSE(completed);
  EXPECT_EQ(pair.a().sendCount(), 0u);

  // Bytes that were already on their way are not delivered either.
  MemoryStreamPair streams(host, phone);
  auto conn = std::make_shared<FramedConnection>(streams.takeA(), host);
  int messages = 0;
  conn->onMessage = [&](MessageType, Bytes) { ++messages; };
  conn->start();
  auto raw = streams.takeB();
  raw->start();
  // Lets both ends finish starting first, so that the ping below is held up only by the scheduler.
  sched.runUntilIdle();
  raw->send(frameBytes(MessageType::ping), nullptr);
  // The ping has been sent but the scheduler has not run since. Closing now means its bytes would
  // reach a connection that is already closed, and the handler must stay silent.
  conn->close();
  sched.runUntilIdle();
  EXPECT_EQ(messages, 0);
}

TEST_F(FramedConnectionTest, StreamCloseIsReportedOnceWithItsError) {
  startConnection();
  pair.a().failTransport(StreamError{"timed out"});
  sched.runUntilIdle();
  ASSERT_EQ(closes.size(), 1u);
  ASSERT_TRUE(closes[0]);
  EXPECT_EQ(closes[0]->message, "timed out");
  // The stream's failure has already closed the connection, so an explicit close afterwards must
  // not add a second report.
  connection->close();
  sched.runUntilIdle();
  EXPECT_EQ(closes.size(), 1u);
}

TEST_F(FramedConnectionTest, PeerEndOfStreamClosesWithNoError) {
  startConnection();
  peer->close();
  sched.runUntilIdle();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_FALSE(closes[0]);
  EXPECT_TRUE(connection->isClosed());
}

TEST_F(FramedConnectionTest, HandlerThatClosesStopsTheRestOfTheChunk) {
  startConnection();
  // Replaces the fixture's handler with one that closes from inside the delivery. The second ping
  // is already in the same chunk, so the connection must check for a close between frames.
  connection->onMessage = [this](MessageType type, Bytes) {
    received.push_back({type, {}, dataCalls});
    connection->close();
  };
  Bytes wire = frameBytes(MessageType::ping);
  append(wire, frameBytes(MessageType::ping));
  peerSend(wire);
  EXPECT_EQ(received.size(), 1u);
  EXPECT_EQ(closes.size(), 1u);
}

TEST_F(FramedConnectionTest, HandlerMayDropTheLastReference) {
  startConnection();
  // A weak pointer can tell when the connection is destroyed without keeping it alive itself.
  std::weak_ptr<FramedConnection> weak = connection;
  int messages = 0;
  // The second call finds the pointer already empty, where reset does nothing. The connection has
  // to be kept alive during the delivery by something other than its owner, or cutting the next
  // frame would touch freed memory.
  connection->onMessage = [this, &messages](MessageType, Bytes) {
    ++messages;
    connection.reset();  // the owner lets go while the frame is being delivered
  };
  Bytes wire = frameBytes(MessageType::ping);
  append(wire, frameBytes(MessageType::pong));
  peerSend(wire);
  // The rest of the chunk is still cut on the living connection; then it is gone and the peer
  // sees the end of the stream.
  EXPECT_EQ(messages, 2);
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(peerClosed);
}

TEST_F(FramedConnectionTest, OnReadyIsForwardedFromTheStream) {
  MemoryStreamPair streams(host, phone);
  auto conn = std::make_shared<FramedConnection>(streams.takeA(), host);
  int ready = 0;
  // Set before start, so that the stream's ready event finds a handler.
  conn->onReady = [&] { ++ready; };
  conn->start();
  sched.runUntilIdle();
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(streams.a().started());
}

}  // namespace
}  // namespace tavlio
