// The phone's relay transport against a scripted service: the join, the relay request and
// session, readiness, acknowledgements both ways, and how it ends.
#include "phone/relay_via_stream.h"

#include <gtest/gtest.h>

#include "base/sim_scheduler.h"

namespace tavlio {
namespace {

// A MessageSocket whose far side the test plays.
class ScriptedSocket : public MessageSocket {
 public:
  // Nothing connects here. The test raises onOpen, onText, onBinary and onClose itself, so it
  // decides when the far side acts and in what order.
  void open(const std::string& u) override { url = u; }
  void sendText(std::string text) override { texts.push_back(std::move(text)); }
  void sendBinary(std::string data,
                  std::function<void(std::optional<std::string>)> completion) override {
    // Data and completion are stored at the same index, so written(i) always answers the write
    // held in binaries[i].
    binaries.push_back(std::move(data));
    completions.push_back(std::move(completion));
  }
  void close() override { closed = true; }

  // Reports write i as finished, or as failed when an error is given. A write that was not made
  // throws from at() instead of passing unnoticed.
  void written(size_t i, std::optional<std::string> error = std::nullopt) {
    completions.at(i)(std::move(error));
  }

  std::string url;
  std::vector<std::string> texts, binaries;
  std::vector<std::function<void(std::optional<std::string>)>> completions;
  bool closed = false;
};

// Runs the stream on simulated time with a fixed clock and a scripted socket for each connection
// it asks for. The callbacks only count and record, so a test can tell one call from two.
class RelayViaStreamTest : public ::testing::Test {
 protected:
  // The path "/ignored" is there to be dropped: the first test expects the service's own path in
  // its place and wss instead of https.
  RelayViaStreamTest()
      : queue(sched.makeQueue("phone")),
        stream(
            *queue,
            [this] { return next(); },
            "https://127.0.0.1:8443/ignored",
            room,
            phone,
            clock) {
    stream.onReady = [this] { ++ready; };
    stream.onData = [this](Bytes b) { received += toString(b); };
    stream.onClose = [this](std::optional<StreamError> e) {
      ++closes;
      closeError = e;
    };
  }

  // The stream owns each socket and the test keeps a plain pointer to it, in the order they were
  // asked for: 0 is the signalling socket, 1 the relay. The pointers are good only while the
  // stream still holds the sockets.
  std::unique_ptr<MessageSocket> next() {
    auto s = std::make_unique<ScriptedSocket>();
    sockets.push_back(s.get());
    return s;
  }
  // Starts, joins, gets a session and the relay's "ready".
  void connect() {
    // The order matters: the second socket exists only after the service names a session, and only
    // the relay's own "ready" after its open makes the stream ready.
    stream.start();
    ASSERT_EQ(sockets.size(), 1u);
    sockets[0]->onText(R"({"type":"joined","peer":"p1"})");
    sockets[0]->onText(R"({"type":"relay","session":"0123456789abcdef"})");
    ASSERT_EQ(sockets.size(), 2u);
    sockets[1]->onOpen();
    sockets[1]->onText("ready");
  }
  ScriptedSocket& relay() { return *sockets.at(1); }

  // Members are built in this order and destroyed in reverse. The queue comes from the scheduler,
  // and the stream's constructor is given the queue, room, key and clock, so all of those must
  // stay above the stream.
  SimScheduler sched;
  std::shared_ptr<SimQueue> queue;
  FixedWallClock clock{1800000000};
  SigningKey phone = SigningKey::generate();
  std::string room = std::string(64, 'c');
  std::vector<ScriptedSocket*> sockets;
  RelayViaStream stream;
  int ready = 0, closes = 0;
  std::optional<StreamError> closeError;
  std::string received;
};

TEST_F(RelayViaStreamTest, JoinsAsksForARelayAndIsReadyWhenTheServiceSaysSo) {
  stream.start();
  ASSERT_EQ(sockets.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test. The query behind
  // it is checked piece by piece.
  EXPECT_EQ(sockets[0]->url.rfind("wss://127.0.0.1:8443/v1/room/" + room + "/phone?pk=", 0), 0u)
      << sockets[0]->url;
  // The time is exact because the clock is fixed at 1800000000. The other two items are only
  // checked for being present.
  for (const char* item : {"&ts=1800000000&", "&n=", "&sig="})
    EXPECT_NE(sockets[0]->url.find(item), std::string::npos) << item;
  EXPECT_TRUE(sockets[0]->texts.empty());  // nothing before the service says "joined"
  sockets[0]->onText(R"({"type":"joined","peer":"p1"})");
  EXPECT_EQ(sockets[0]->texts, std::vector<std::string>{R"({"type":"relay"})"});
  // The session named here must come back as the last path component of the relay URL.
  sockets[0]->onText(R"({"type":"relay","session":"0123456789abcdef"})");
  ASSERT_EQ(sockets.size(), 2u);
  EXPECT_EQ(
      relay().url.rfind("wss://127.0.0.1:8443/v1/relay/" + room + "/phone/0123456789abcdef?", 0),
      0u);
  relay().onOpen();
  relay().onBinary("early");  // before "ready": neither counted nor delivered
  EXPECT_EQ(ready, 0);
  relay().onText("ready");
  // A repeated "ready" must neither call onReady again nor send a second "ack:0".
  relay().onText("ready");
  EXPECT_EQ(ready, 1);
  // The count starts at zero although five bytes of "early" had already come in, which shows they
  // were left out of it.
  EXPECT_EQ(relay().texts, std::vector<std::string>{"ack:0"});
  EXPECT_TRUE(sockets[0]->closed);  // the signalling socket has done its part
  EXPECT_EQ(received, "");
  // Twenty quiet seconds are enough for the stream to send a "ping" on its own.
  sched.advance(20);
  EXPECT_EQ(relay().texts.back(), "ping");
}

TEST_F(RelayViaStreamTest, ReceivedBytesAreAcknowledgedTogetherAtMostEvery30ms) {
  connect();
  relay().onBinary(std::string(100, 'a'));
  relay().onBinary(std::string(50, 'b'));
  // At 20 ms the 150 bytes are still unacknowledged. At 40 ms one message covers both pieces, 100
  // + 50 = 150.
  sched.advance(0.02);
  EXPECT_EQ(relay().texts, std::vector<std::string>{"ack:0"});
  sched.advance(0.02);
  EXPECT_EQ(relay().texts, (std::vector<std::string>{"ack:0", "ack:150"}));
  // Acknowledgements carry the running total since "ready", not the size of the last piece: 150 +
  // 1 = 151.
  relay().onBinary("c");
  sched.advance(0.05);
  EXPECT_EQ(relay().texts.back(), "ack:151");
  EXPECT_EQ(received.size(), 151u);
}

// Covers both completion rules. Until the host has acknowledged anything, a send is done when its
// last piece is written; from the first "ack:" on, it is done when the host's total reaches the
// offset where the send ends.
TEST_F(RelayViaStreamTest, SendsCompleteOnWriteUntilTheHostAcknowledgesThenOnItsAck) {
  connect();
  std::vector<std::optional<StreamError>> done;
  auto record = [&](std::optional<StreamError> e) { done.push_back(e); };
  // 70,000 bytes go as a 65,536 piece and the rest.
  stream.send(Bytes(70000, 1), record);
  ASSERT_EQ(relay().binaries.size(), 2u);
  EXPECT_EQ(relay().binaries[0].size(), 65536u);
  EXPECT_EQ(relay().binaries[1].size(), 70000u - 65536u);
  // One of two pieces written must not complete the send. The callback belongs to the whole 70,000
  // bytes and runs once.
  relay().written(0);
  EXPECT_TRUE(done.empty());
  relay().written(1);
  ASSERT_EQ(done.size(), 1u);  // no acknowledgement seen yet: written is enough

  // Even an acknowledgement of zero shows that this host acknowledges, so from here a finished
  // write no longer completes a send.
  relay().onText("ack:0");
  stream.send(Bytes(10, 2), record);  // ends at 70,010
  relay().written(2);
  EXPECT_EQ(done.size(), 1u);
  // Text that is not a number is ignored, and 70,009 is one byte short of the send's end at
  // 70,010, so neither completes it.
  relay().onText("ack:x");
  relay().onText("ack:70009");
  EXPECT_EQ(done.size(), 1u);
  relay().onText("ack:70010");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_FALSE(done[1]);
  relay().onText("ack:5");  // lower: changes nothing
  // This byte ends at 70,011 while the highest total seen is 70,010, so it is still waiting when
  // the stream is closed below.
  stream.send(Bytes(1, 3), record);
  relay().written(3);
  EXPECT_EQ(done.size(), 2u);

  // Closing fails what still waits, then reports the end once, without an error.
  stream.close();
  ASSERT_EQ(done.size(), 3u);
  EXPECT_TRUE(done[2]);
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(closeError);
  EXPECT_TRUE(relay().closed);
  // The scheduler runs before the check, so the refusal may reach the callback through the queue
  // and need not come from inside send.
  stream.send(Bytes(1, 4), record);
  sched.runUntilIdle();
  ASSERT_EQ(done.size(), 4u);
  EXPECT_TRUE(done[3]);  // after close: refused
}

TEST_F(RelayViaStreamTest, RefusalsAndLossesEndItWithTheReason) {
  // The signalling socket refused: the service's reason reaches the user.
  stream.start();
  // The refusal comes before "joined", so no relay socket is involved. The service's words must
  // survive into the message given to onClose.
  sockets[0]->onClose(std::string("refused: 403: this phone is not paired with this computer"));
  EXPECT_EQ(closes, 1);
  ASSERT_TRUE(closeError);
  EXPECT_NE(closeError->message.find("not paired"), std::string::npos);
}

TEST_F(RelayViaStreamTest, AHostThatNeverComesEndsItAfterTheJoinTime) {
  stream.start();
  sockets[0]->onText(R"({"type":"joined","peer":"p1"})");
  sockets[0]->onText(R"({"type":"relay","session":"0123456789abcdef"})");
  // The relay socket gets neither open nor "ready", and no time has passed since start. One second
  // before the limit nothing ends; one second past it the stream closes exactly once.
  sched.advance(RelayViaStream::kJoinSeconds - 1);
  EXPECT_EQ(closes, 0);
  sched.advance(2);
  EXPECT_EQ(closes, 1);
  ASSERT_TRUE(closeError);
  EXPECT_NE(closeError->message.find("did not come"), std::string::npos);
}

TEST_F(RelayViaStreamTest, ARelayLostAfterReadyEndsItWithTheSocketsReason) {
  connect();
  // Turns on completion by acknowledgement, so that the send below is still waiting after its
  // write has finished.
  relay().onText("ack:0");
  std::optional<StreamError> sendError;
  bool sent = false;
  stream.send(Bytes(5, 1), [&](std::optional<StreamError> e) {
    sent = true;
    sendError = e;
  });
  relay().written(0);
  EXPECT_FALSE(sent);  // waits for the host's acknowledgement
  // Losing the socket must fail the waiting send as well as end the stream, and the socket's
  // reason is passed on word for word.
  relay().onClose(std::string("connection to the service lost: reset"));
  EXPECT_TRUE(sent);
  ASSERT_TRUE(sendError);
  EXPECT_EQ(closes, 1);
  ASSERT_TRUE(closeError);
  EXPECT_EQ(closeError->message, "connection to the service lost: reset");
}

TEST(RendezvousUrlTest, PathReplacedSchemeForWebSockets) {
  // Letters, "-" and "_" pass unchanged, while a space becomes %20, "/" becomes %2F and "&"
  // becomes %26. Otherwise a value could break up the query.
  rendezvous::QueryItems items = {{"pk", "a-b_c"}, {"odd", "x y/&"}};
  EXPECT_EQ(rendezvousUrl("https://r.example:8443/base/path?q=1", "/v1/ice", items, false),
            "https://r.example:8443/v1/ice?pk=a-b_c&odd=x%20y%2F%26");
  EXPECT_EQ(rendezvousUrl("http://127.0.0.1:9", "/v1/room/r/phone", {}, true),
            "ws://127.0.0.1:9/v1/room/r/phone");
  // The brackets of an IPv6 address must stay, or its colons could not be told from the one before
  // the port.
  EXPECT_EQ(rendezvousUrl("https://[::1]:9", "/x", {}, true), "wss://[::1]:9/x");
  // A scheme other than http or https, or a URL without a host, gives no URL at all.
  EXPECT_FALSE(rendezvousUrl("ftp://r.example", "/x", {}, true));
  EXPECT_FALSE(rendezvousUrl("https://", "/x", {}, true));
}

}  // namespace
}  // namespace tavlio
