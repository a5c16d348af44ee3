/*
 * Drives a PeerLink and the DataChannelStream it hands over, with a simulated WebRTC factory in
 * place of a real peer connection and a simulated scheduler in place of time. openStream() brings
 * both to a started stream; the tests then act on the channel or on the peer connection and read
 * the completions, closes and data noted by the callbacks. Queued work runs when the scheduler is
 * told to run it, so an expectation placed before runUntilIdle() or advance() checks what a call
 * did before it returned.
 */
#include "anywhere/peer_link.h"

#include <gtest/gtest.h>

#include "base/sim_scheduler.h"
#include "platform/sim/anywhere/sim_webrtc.h"

namespace tavlio {
namespace {

class PeerLinkTest : public ::testing::Test {
 protected:
  // A link that has answered an offer and whose phone opened a channel; the stream started.
  void openStream() {
    link = PeerLink::create(factory, {}, queue);
    ASSERT_TRUE(link);
    link->onChannelStream = [this](std::shared_ptr<DataChannelStream> s) { stream = s; };
    link->accept("offer", [](std::optional<std::string>) {});
    sched.runUntilIdle();
    channel = factory.last()->openChannel();
    sched.runUntilIdle();
    ASSERT_TRUE(stream);
    // The handlers go in before start(), because an open channel makes start() announce readiness
    // before it returns.
    stream->onReady = [this] { ++readies; };
    stream->onData = [this](Bytes b) { received.push_back(b); };
    // A close without an error is noted as an empty string, so one empty entry means one clean
    // close and an empty vector means none.
    stream->onClose = [this](std::optional<StreamError> e) {
      closes.push_back(e ? e->message : "");
    };
    stream->start();
  }
  // A send whose completion is noted in `completions` as "name" or "name: error".
  void send(const std::string& name, size_t size) {
    stream->send(Bytes(size, 7), [this, name](std::optional<StreamError> e) {
      completions.push_back(e ? name + ": " + e->message : name);
    });
  }

  SimScheduler sched;
  std::shared_ptr<SimQueue> queue = sched.makeQueue("kestrow.net");
  SimPeerConnectionFactory factory;
  std::shared_ptr<PeerLink> link;
  std::shared_ptr<DataChannelStream> stream;
  std::shared_ptr<SimDataChannel> channel;
  int readies = 0;
  std::vector<Bytes> received;
  std::vector<std::string> closes;
  std::vector<std::string> completions;
  const std::string unreachable = describe(AnywhereError::unreachable);
  const std::string timedOut = describe(AnywhereError::timedOut);
};

TEST_F(PeerLinkTest, EarlyCandidatesGoInAfterTheOfferBeforeTheAnswer) {
  link = PeerLink::create(factory, {{{"stun:s.test:3478"}, {}, {}}}, queue);
  ASSERT_TRUE(link);
  auto pc = factory.last();
  EXPECT_EQ(pc->servers, (std::vector<IceServer>{{{"stun:s.test:3478"}, {}, {}}}));
  link->addCandidate({"candidate:early", "0", 0});
  std::optional<std::string> answer;
  bool answered = false;
  link->accept("the offer", [&](std::optional<std::string> a) {
    answered = true;
    answer = a;
  });
  // accept() has been called but its work has not run, so this candidate must wait just as the
  // early one does.
  link->addCandidate({"candidate:while-applying", "0", 0});
  EXPECT_TRUE(pc->added.empty());
  sched.runUntilIdle();
  link->addCandidate({"candidate:late", "0", 0});
  ASSERT_TRUE(answered);
  EXPECT_EQ(answer, "answer to the offer");
  ASSERT_EQ(pc->added.size(), 3u);
  EXPECT_EQ(pc->added[0].candidate.sdp, "candidate:early");
  EXPECT_EQ(pc->added[1].candidate.sdp, "candidate:while-applying");
  EXPECT_EQ(pc->added[2].candidate.sdp, "candidate:late");
  for (const auto& a : pc->added)
    EXPECT_TRUE(a.afterRemoteDescription);
}

TEST_F(PeerLinkTest, AnOfferThatCannotBeAnsweredGivesNothing) {
  // The first pass refuses the offer, the second accepts it and refuses the answer; either way
  // accept() must report an empty answer.
  for (bool refuseOffer : {true, false}) {
    link = PeerLink::create(factory, {}, queue);
    factory.last()->refuseRemoteDescription = refuseOffer;
    factory.last()->refuseAnswer = !refuseOffer;
    // The outer optional tells whether the callback ran, the inner one whether it was given an
    // answer.
    std::optional<std::optional<std::string>> result;
    link->accept("offer", [&](std::optional<std::string> a) { result = a; });
    sched.runUntilIdle();
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result) << refuseOffer;
  }
  factory.refuse = true;
  EXPECT_FALSE(PeerLink::create(factory, {}, queue));
}

TEST_F(PeerLinkTest, LargeSendsAreCutInto64KiBMessagesWithOneCompletion) {
  openStream();
  EXPECT_EQ(readies, 1);
  // 132072 bytes make two full pieces of 65536 and a rest of 1000.
  send("big", 2 * 65536 + 1000);
  ASSERT_EQ(channel->sent.size(), 3u);
  EXPECT_EQ(channel->sent[0].size(), 65536u);
  EXPECT_EQ(channel->sent[1].size(), 65536u);
  EXPECT_EQ(channel->sent[2].size(), 1000u);
  EXPECT_TRUE(completions.empty()) << "still in the channel's buffer";
  channel->drainTo(1000);
  sched.runUntilIdle();
  EXPECT_TRUE(completions.empty()) << "1000 bytes still buffered";
  channel->drainTo(0);
  sched.runUntilIdle();
  EXPECT_EQ(completions, (std::vector<std::string>{"big"}));
}

TEST_F(PeerLinkTest, SendsCompleteInOrderAsTheBufferDrains) {
  openStream();
  send("first", 100);
  send("second", 50);
  channel->drainTo(50);  // the first has left, the second not yet
  sched.runUntilIdle();
  EXPECT_EQ(completions, (std::vector<std::string>{"first"}));
  channel->drainTo(0);
  sched.runUntilIdle();
  EXPECT_EQ(completions, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(closes.empty());
}

TEST_F(PeerLinkTest, AnUnreportedDrainIsFoundWithin20Milliseconds) {
  openStream();
  send("quiet", 10);
  // Setting the count directly skips the notification that drainTo() gives, so only the stream's
  // own periodic check can notice.
  channel->buffered = 0;  // the channel says nothing
  sched.advance(0.019);
  EXPECT_TRUE(completions.empty());
  sched.advance(0.002);
  EXPECT_EQ(completions, (std::vector<std::string>{"quiet"}));
}

TEST_F(PeerLinkTest, ClosingFailsTheWaitingSendsThenReportsNoError) {
  openStream();
  send("a", 10);
  send("b", 10);
  stream->close();
  // close() reports before it returns: no scheduler run comes between. The waiting sends fail in
  // the order they were made, yet the close itself carries no error.
  EXPECT_EQ(completions, (std::vector<std::string>{"a: " + unreachable, "b: " + unreachable}));
  EXPECT_EQ(closes, (std::vector<std::string>{""}));
  EXPECT_TRUE(channel->closed);
  EXPECT_TRUE(link->isClosed()) << "the whole peer connection ends with its stream";
  EXPECT_TRUE(factory.last()->closed);
  // Once ended, the stream ignores a further end, even one with an error; a late send still gets
  // its completion, as a failure.
  stream->finish(AnywhereError::timedOut);
  stream->close();
  EXPECT_EQ(closes.size(), 1u);
  send("after", 5);
  EXPECT_EQ(completions.back(), "after: " + unreachable);
}

TEST_F(PeerLinkTest, DisconnectedIsToleratedFailedEndsTheStreamWithTimedOut) {
  openStream();
  send("waiting", 10);
  factory.last()->iceState(IceConnectionState::disconnected);
  sched.runUntilIdle();
  EXPECT_TRUE(closes.empty());
  EXPECT_FALSE(link->isClosed());
  // Unlike disconnected, from which ICE can recover, failed is final here, and its error reaches
  // the waiting send as well as onClose.
  factory.last()->iceState(IceConnectionState::failed);
  sched.runUntilIdle();
  EXPECT_EQ(completions, (std::vector<std::string>{"waiting: " + timedOut}));
  EXPECT_EQ(closes, (std::vector<std::string>{timedOut}));
  EXPECT_TRUE(link->isClosed());
}

TEST_F(PeerLinkTest, ARefusedPieceFailsTheSendAndEndsTheStream) {
  openStream();
  channel->refuseSends = true;
  // The refusal is met inside send(), which fails the send and closes the stream with the same
  // error before returning.
  send("refused", 10);
  EXPECT_EQ(completions, (std::vector<std::string>{"refused: " + unreachable}));
  EXPECT_EQ(closes, (std::vector<std::string>{unreachable}));
}

TEST_F(PeerLinkTest, MessagesArriveAsDataAndAChannelCloseEndsTheStream) {
  openStream();
  channel->receive(toBytes("hello"));
  sched.runUntilIdle();
  EXPECT_EQ(received, (std::vector<Bytes>{toBytes("hello")}));
  channel->setState(DataChannelState::closing);
  sched.runUntilIdle();
  EXPECT_EQ(closes, (std::vector<std::string>{""}));
  EXPECT_TRUE(link->isClosed());
}

TEST_F(PeerLinkTest, AChannelStillConnectingAnnouncesReadyWhenItOpens) {
  link = PeerLink::create(factory, {}, queue);
  link->onChannelStream = [this](std::shared_ptr<DataChannelStream> s) { stream = s; };
  channel = factory.last()->openChannel();
  // Changed before the queue runs, so the stream is handed over while its channel cannot carry
  // data yet.
  channel->setState(DataChannelState::connecting);
  sched.runUntilIdle();
  ASSERT_TRUE(stream);
  stream->onReady = [this] { ++readies; };
  stream->start();
  EXPECT_EQ(readies, 0);
  channel->setState(DataChannelState::open);
  sched.runUntilIdle();
  // Opening the channel and starting again together give one announcement, so readiness is not
  // reported twice.
  stream->start();
  EXPECT_EQ(readies, 1);
}

}  // namespace
}  // namespace tavlio
