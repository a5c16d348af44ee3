/*
 * Runs RelayStream against a simulated WebSocket on which text frames carry control words (ready,
 * ping, ack) and binary frames carry data. SetUp() leaves the socket open but the relay not yet
 * ready; a test calls ready() when data should flow. An ack gives the total of bytes received so
 * far, and the peer's first ack changes when sends complete: on writing before it, on the peer's
 * acks from then on. Completions, the close and the finish share one list, so the tests can
 * compare their order.
 */
#include "anywhere/relay_stream.h"

#include <gtest/gtest.h>

#include "base/sim_scheduler.h"
#include "platform/sim/anywhere/sim_web_client.h"

namespace tavlio {
namespace {

class RelayStreamTest : public ::testing::Test {
 protected:
  // Also called directly by a test that needs a fresh relay for each case, so it replaces the
  // relay and its socket, but it does not clear what earlier ones recorded.
  void SetUp() override {
    relay = std::make_shared<RelayStream>("wss://rv.test/v1/relay/r/mac/s", queue, web);
    relay->onReady = [this] { ++readies; };
    relay->onData = [this](Bytes b) { received.push_back(toString(b)); };
    relay->onClose = [this](std::optional<StreamError> e) {
      events.push_back(e ? "close: " + e->message : "close");
    };
    relay->onFinish = [this] { events.push_back("finish"); };
    relay->start();
    socket = web->lastSocket();
    ASSERT_TRUE(socket);
    socket->open();
    sched.runUntilIdle();
  }
  void ready() {
    socket->receiveText("ready");
    sched.runUntilIdle();
  }
  void send(const std::string& name, size_t size) {
    relay->send(Bytes(size, 1), [this, name](std::optional<StreamError> e) {
      events.push_back(e ? name + ": " + e->message : name);
    });
  }
  // The text frames sent after the first `skip`.
  std::vector<std::string> textsAfter(size_t skip) const {
    // skip must not exceed the number of texts, or the range would begin past the end. Tests pass
    // 1 to leave out the ack:0 that follows ready.
    return {socket->texts.begin() + static_cast<ptrdiff_t>(skip), socket->texts.end()};
  }

  SimScheduler sched;
  std::shared_ptr<SimQueue> queue = sched.makeQueue("kestrow.net");
  std::shared_ptr<SimWebClient> web = std::make_shared<SimWebClient>();
  std::shared_ptr<RelayStream> relay;
  std::shared_ptr<SimWebSocket> socket;
  int readies = 0;
  std::vector<std::string> received;
  std::vector<std::string> events;
  const std::string unreachable = describe(AnywhereError::unreachable);
};

TEST_F(RelayStreamTest, OpensWithTheRelayLimitsAndPingsEvery20Seconds) {
  EXPECT_EQ(socket->url, "wss://rv.test/v1/relay/r/mac/s");
  EXPECT_EQ(socket->options.maxMessageSize, 4u * 1024 * 1024);
  EXPECT_TRUE(socket->started);
  sched.advance(19.9);
  EXPECT_TRUE(socket->texts.empty());
  sched.advance(0.2);
  EXPECT_EQ(socket->texts, (std::vector<std::string>{"ping"}));
  sched.advance(20);
  EXPECT_EQ(socket->texts, (std::vector<std::string>{"ping", "ping"}));
}

TEST_F(RelayStreamTest, NothingFlowsBeforeReadyAndASecondReadyChangesNothing) {
  socket->receiveBinary(toBytes("early"));
  sched.runUntilIdle();
  send("too soon", 5);
  EXPECT_EQ(events, (std::vector<std::string>{"too soon: " + unreachable}));
  EXPECT_TRUE(socket->binaries.empty());
  ready();
  EXPECT_EQ(readies, 1);
  EXPECT_EQ(socket->texts, (std::vector<std::string>{"ack:0"}));
  ready();
  EXPECT_EQ(readies, 1);
  EXPECT_EQ(socket->texts, (std::vector<std::string>{"ack:0"}));
  // These 4 bytes are the whole count: had the 5 early ones been included, the ack would be 9.
  socket->receiveBinary(toBytes("late"));
  sched.advance(0.05);
  EXPECT_EQ(received, (std::vector<std::string>{"late"}));
  EXPECT_EQ(textsAfter(1), (std::vector<std::string>{"ack:4"})) << "the early bytes never count";
}

TEST_F(RelayStreamTest, AcknowledgementsAreCoalescedWithTheRunningTotal) {
  ready();
  socket->receiveBinary(Bytes(100, 2));
  sched.advance(0.01);
  socket->receiveBinary(Bytes(50, 2));
  // 25 ms after the first data no ack has gone; by 35 ms a single one covers both messages, 100 +
  // 50 = 150.
  sched.advance(0.015);
  EXPECT_EQ(textsAfter(1), std::vector<std::string>{});
  sched.advance(0.01);
  EXPECT_EQ(textsAfter(1), (std::vector<std::string>{"ack:150"}));
  socket->receiveBinary(Bytes(7, 2));
  sched.advance(0.05);
  EXPECT_EQ(textsAfter(1), (std::vector<std::string>{"ack:150", "ack:157"}));
}

TEST_F(RelayStreamTest, SendsCompleteOnWritingUntilThePeerAcknowledgesThenOnItsAcks) {
  ready();
  send("before acks", 10);
  sched.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"before acks"}));
  // Acknowledges no bytes, but shows that this peer sends acks, so later sends wait for them.
  socket->receiveText("ack:0");
  sched.runUntilIdle();
  send("second", 70000);  // ends at 70010
  sched.runUntilIdle();
  ASSERT_EQ(socket->binaries.size(), 3u);
  // 70000 bytes are cut into 65536 and 4464; index 0 is the earlier send.
  EXPECT_EQ(socket->binaries[1].size(), 65536u);
  EXPECT_EQ(socket->binaries[2].size(), 70000u - 65536u);
  EXPECT_EQ(events.size(), 1u) << "written, but not acknowledged";
  socket->receiveText("ack:70009");
  sched.runUntilIdle();
  EXPECT_EQ(events.size(), 1u);
  socket->receiveText("ack:70010");
  sched.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"before acks", "second"}));
}

TEST_F(RelayStreamTest, AnAckThatComesBeforeTheWriteReportsStillCompletesOnce) {
  ready();
  socket->receiveText("ack:0");
  sched.runUntilIdle();
  // Holds back the socket's report of the write, so the ack for all 10 bytes arrives first; the
  // late report must not complete the send again.
  socket->holdSends(true);
  send("fast peer", 10);
  socket->receiveText("ack:10");
  sched.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"fast peer"}));
  socket->completeSends();
  sched.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"fast peer"}));
}

TEST_F(RelayStreamTest, MalformedOrLowerAcknowledgementsChangeNothing) {
  ready();
  socket->receiveText("ack:0");
  sched.runUntilIdle();
  send("a", 20);
  // Several of these would complete the 20-byte send if read leniently, such as ack:20x or
  // ack:+20; the last has too many digits for a 64-bit count.
  for (const char* text : {"ack:", "ack:x", "ack:20x", "ack:-30", "ack: 20", "ack:+20", "ACK:20",
                           "ack:99999999999999999999999"})
    socket->receiveText(text);
  sched.runUntilIdle();
  EXPECT_TRUE(events.empty());
  socket->receiveText("ack:15");
  sched.runUntilIdle();
  socket->receiveText("ack:5");  // lower: acked stays at 15
  sched.runUntilIdle();
  send("b", 1);  // ends at 21
  socket->receiveText("ack:20");
  sched.runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"a"}));
}

TEST(RelayAck, ParsesOnlyADecimalCount) {
  EXPECT_EQ(parseRelayAck("ack:0"), 0);
  EXPECT_EQ(parseRelayAck("ack:4194304"), 4194304);
  for (const char* bad : {"ack:", "ack", "ack:1.5", "ack:-1", "ack:1 ", "nack:1"})
    EXPECT_FALSE(parseRelayAck(bad)) << bad;
}

TEST_F(RelayStreamTest, ClosingFailsEveryWaitingSendThenClosesAndFinishes) {
  ready();
  socket->receiveText("ack:0");
  sched.runUntilIdle();
  send("one", 1);
  send("two", 2);
  send("three", 3);
  sched.runUntilIdle();
  relay->close();
  // All of it happens inside close(): the sends fail in the order made, then come the close and
  // the finish.
  EXPECT_EQ(events, (std::vector<std::string>{"one: " + unreachable, "two: " + unreachable,
                                              "three: " + unreachable, "close", "finish"}));
  EXPECT_EQ(socket->closedWith, 1001);
  relay->close();
  EXPECT_EQ(events.size(), 5u);
}

TEST_F(RelayStreamTest, HowTheSocketEndsDecidesTheError) {
  // An error before ready is reported as unreachable, one after it keeps the socket's own message,
  // and an end without an error gives a plain close either way.
  struct Case {
    bool ready;
    std::optional<std::string> error;
    std::string expected;
  };
  const Case cases[] = {
      {false, "connection refused", "close: " + unreachable},
      {true, "message too big", "close: message too big"},
      {true, std::nullopt, "close"},
      {false, std::nullopt, "close"},
  };
  for (const auto& c : cases) {
    SetUp();
    events.clear();
    if (c.ready)
      ready();
    socket->end(c.error);
    sched.runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{c.expected, "finish"}))
        << c.ready << " " << c.error.value_or("none");
  }
}

}  // namespace
}  // namespace tavlio
