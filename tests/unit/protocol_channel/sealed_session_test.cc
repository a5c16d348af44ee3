// Two FramedConnections, host and phone, keyed by a real handshake, talking in both directions.
#include <gtest/gtest.h>

#include "base/sim_scheduler.h"
#include "channel_fixture.h"
#include "platform/sim/memory_stream.h"
#include "protocol/framed_connection.h"
#include "protocol/secure_channel.h"

namespace tavlio {
namespace {

// Keeps one end's connection together with what its callbacks report: messages in arrival order
// and the number of closes. Both callbacks capture this, so a Side must stay at the same address
// once attach() has run, as the fixture's plain members do.
struct Side {
  std::shared_ptr<FramedConnection> connection;
  std::vector<std::pair<MessageType, Bytes>> received;
  int closes = 0;

  void attach(std::shared_ptr<FramedConnection> c) {
    connection = std::move(c);
    // Both callbacks are in place before start(), so nothing the connection reports after starting
    // can be missed.
    connection->onMessage = [this](MessageType t, Bytes p) { received.emplace_back(t, p); };
    connection->onClose = [this](std::optional<StreamError>) { ++closes; };
    connection->start();
  }
};

// Cuts a byte string into (type, payload) frames.
std::vector<std::pair<uint8_t, Bytes>> cutFrames(const Bytes& wire) {
  std::vector<std::pair<uint8_t, Bytes>> frames;
  size_t at = 0;
  // A frame is one type byte, a big-endian 32-bit length and that many payload bytes. With a
  // length of 19 the next frame begins 5 + 19 = 24 bytes further on.
  while (at + 5 <= wire.size()) {
    uint32_t length = readU32BE(wire.data() + at + 1);
    frames.emplace_back(wire[at], Bytes(wire.begin() + ptrdiff_t(at + 5),
                                        wire.begin() + ptrdiff_t(at + 5 + length)));
    at += 5 + length;
  }
  // One to four leftover bytes end the loop without making up a frame, and this check reports
  // them.
  EXPECT_EQ(at, wire.size());
  return frames;
}

class SealedSessionTest : public ::testing::Test {
 protected:
  // Runs the key agreement without sending any handshake messages. Both ends derive from the same
  // transcript, each with its own ephemeral key and the other's public one, so the tests start
  // with matching keys and an empty wire.
  void SetUp() override {
    SigningKey hostIdentity = SigningKey::generate();
    EphemeralKey hostEphemeral = EphemeralKey::generate();
    EphemeralKey phoneEphemeral = EphemeralKey::generate();
    ClientHandshake hello;
    hello.deviceID = "device";
    hello.identityKey = SigningKey::generate().publicKey();
    hello.ephemeralKey = phoneEphemeral.publicKey();
    Bytes transcript = SecureChannel::transcript(hello, "host", hostIdentity.publicKey(),
                                                 hostEphemeral.publicKey());
    auto hostKeys = SecureChannel::sessionKeys(hostEphemeral, hello.ephemeralKey, transcript);
    auto phoneKeys =
        SecureChannel::sessionKeys(phoneEphemeral, hostEphemeral.publicKey(), transcript);
    ASSERT_TRUE(hostKeys.ok() && phoneKeys.ok());

    host.attach(std::make_shared<FramedConnection>(pair.takeA(), hostQueue));
    phone.attach(std::make_shared<FramedConnection>(pair.takeB(), phoneQueue));
    // The first cipher seals what this end sends, the second opens what it receives. The phone
    // gets the same two keys in the opposite order; with the same order on both ends neither could
    // open the other's frames.
    host.connection->installCiphers(FrameCipher(hostKeys->hostToClient),
                                    FrameCipher(hostKeys->clientToHost));
    phone.connection->installCiphers(FrameCipher(phoneKeys->clientToHost),
                                     FrameCipher(phoneKeys->hostToClient));
    sched.runUntilIdle();
  }

  // Members are built in this order and destroyed in reverse: the queues need the scheduler, the
  // pair needs the queues, and the connections in the two sides go away before all of them.
  SimScheduler sched;
  std::shared_ptr<SimQueue> hostQueue = sched.makeQueue("kestrow.net");
  std::shared_ptr<SimQueue> phoneQueue = sched.makeQueue("phone");
  MemoryStreamPair pair{hostQueue, phoneQueue};
  Side host;
  Side phone;
};

TEST_F(SealedSessionTest, MessagesFlowBothWaysAndOnlySealedFramesTravel) {
  // The smallest sealed frame here, an empty ping, takes 5 + 1 + 16 = 22 bytes, so no frame fits
  // in one chunk and the host has to reassemble each of them.
  pair.a().setDeliveryChunkSize(7);  // odd chunks on the way to the host
  const Bytes video(50000, 0x42);
  phone.connection->send(MessageType::sessionConfig, toBytes("{\"w\":1}"));
  phone.connection->send(MessageType::ping, {});
  host.connection->send(MessageType::authorized, toBytes("{}"));
  host.connection->send(MessageType::videoFrame, video);
  host.connection->send(MessageType::pong, {});
  phone.connection->send(MessageType::input, toBytes("{\"k\":2}"));
  sched.runUntilIdle();

  // Messages must come out in the order they were sent, with the inner type and payload restored.
  // Empty payloads count as messages too.
  ASSERT_EQ(host.received.size(), 3u);
  EXPECT_EQ(host.received[0], std::make_pair(MessageType::sessionConfig, toBytes("{\"w\":1}")));
  EXPECT_EQ(host.received[1], std::make_pair(MessageType::ping, Bytes{}));
  EXPECT_EQ(host.received[2], std::make_pair(MessageType::input, toBytes("{\"k\":2}")));
  ASSERT_EQ(phone.received.size(), 3u);
  EXPECT_EQ(phone.received[0].first, MessageType::authorized);
  EXPECT_EQ(phone.received[1], std::make_pair(MessageType::videoFrame, video));
  EXPECT_EQ(phone.received[2].first, MessageType::pong);
  EXPECT_EQ(host.closes + phone.closes, 0);
  // The single video frame has left the pending count once its send has completed.
  EXPECT_EQ(host.connection->pendingVideoFrames(), 0);

  // On the wire: type 127 only, L = 1 + payload + 16, no plaintext visible.
  auto hostFrames = cutFrames(pair.a().written());
  ASSERT_EQ(hostFrames.size(), 3u);
  // The real type travels inside the sealed payload: one type byte, the two bytes of "{}" and 16
  // bytes added by the cipher make 19.
  EXPECT_EQ(hostFrames[0].second.size(), 1u + 2 + 16);
  EXPECT_EQ(hostFrames[1].second.size(), 1u + video.size() + 16);
  EXPECT_EQ(hostFrames[2].second.size(), 1u + 16);
  for (const auto& [type, payload] : hostFrames)
    EXPECT_EQ(type, uint8_t(MessageType::sealed));
  // std::search returns the end of the range when nothing matches, so equality here means that no
  // run of 64 video bytes shows up in the sealed payload.
  EXPECT_EQ(std::search(hostFrames[1].second.begin(), hostFrames[1].second.end(), video.begin(),
                        video.begin() + 64),
            hostFrames[1].second.end());
  for (const auto& [type, payload] : cutFrames(pair.b().written()))
    EXPECT_EQ(type, uint8_t(MessageType::sealed));
}

// This type has a wire byte of its own, yet with ciphers installed it is wrapped like the rest;
// the phone sees the real type after opening the frame.
TEST_F(SealedSessionTest, HandshakeFailedStillGoesOutSealedOnceKeysAreInstalled) {
  host.connection->send(MessageType::handshakeFailed, toBytes("{}"));
  sched.runUntilIdle();
  auto frames = cutFrames(pair.a().written());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].first, uint8_t(MessageType::sealed));
  ASSERT_EQ(phone.received.size(), 1u);
  EXPECT_EQ(phone.received[0].first, MessageType::handshakeFailed);
}

TEST_F(SealedSessionTest, AReplayedFrameEndsTheSession) {
  phone.connection->send(MessageType::ping, {});
  sched.runUntilIdle();
  ASSERT_EQ(host.received.size(), 1u);
  // The phone's first frame arrives a second time (written straight to its stream, past its
  // connection and cipher, as a device on the path would repeat it).
  Bytes replay = pair.b().written();
  // Only the ping has been sent so far, so the copied bytes are exactly one complete frame that
  // the host has already accepted.
  phone.connection->stream().send(replay, nullptr);
  sched.runUntilIdle();
  // The repeated frame must not be delivered as a second ping, and the close callback must run
  // exactly once.
  EXPECT_EQ(host.received.size(), 1u);
  EXPECT_EQ(host.closes, 1);
}

}  // namespace
}  // namespace tavlio
