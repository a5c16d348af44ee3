// The in-memory transport other tests are built on: its order, chunking, close and knobs.
#include "platform/sim/memory_stream.h"

#include <gtest/gtest.h>

#include "base/sim_scheduler.h"

namespace tavlio {
namespace {

// Records what each end reports, kept apart by side, so that a test can check that an event
// reached one end and not the other.
class MemoryStreamTest : public ::testing::Test {
 protected:
  // Handlers go in before start, so no event from starting can be missed. Nothing is recorded
  // until the scheduler runs.
  void startBoth() {
    a = pair.takeA();
    b = pair.takeB();
    for (auto* s : {&a, &b}) {
      bool isA = s == &a;
      (*s)->onReady = [this, isA] { (isA ? readyA : readyB) = true; };
      (*s)->onData = [this, isA](Bytes data) { (isA ? chunksA : chunksB).push_back(data); };
      (*s)->onClose = [this, isA](std::optional<StreamError> e) {
        (isA ? closesA : closesB).push_back(e);
      };
      (*s)->start();
    }
  }

  // The order of these members matters: the queues come from the scheduler and the pair is built
  // from the queues. Destruction runs in reverse, so the stream ends go before the pair.
  SimScheduler sched;
  std::shared_ptr<SimQueue> qa = sched.makeQueue("a");
  std::shared_ptr<SimQueue> qb = sched.makeQueue("b");
  MemoryStreamPair pair{qa, qb};
  std::unique_ptr<ByteStream> a, b;
  bool readyA = false, readyB = false;
  std::vector<Bytes> chunksA, chunksB;
  std::vector<std::optional<StreamError>> closesA, closesB;
};

TEST_F(MemoryStreamTest, DeliversWritesInOrderThroughTheQueue) {
  startBoth();
  a->send(toBytes("one"), nullptr);
  a->send(toBytes("two"), nullptr);
  EXPECT_TRUE(chunksB.empty());  // nothing runs before the scheduler does
  sched.runUntilIdle();
  EXPECT_TRUE(readyA && readyB);
  ASSERT_EQ(chunksB.size(), 2u);
  EXPECT_EQ(toString(chunksB[0]), "one");
  EXPECT_EQ(toString(chunksB[1]), "two");
  EXPECT_EQ(toString(pair.a().written()), "onetwo");
  EXPECT_EQ(pair.a().sendCount(), 2u);
  EXPECT_FALSE(a->isRemote());
  pair.a().setRemote(true);
  EXPECT_TRUE(a->isRemote());
}

TEST_F(MemoryStreamTest, BytesSentBeforeStartWaitForIt) {
  a = pair.takeA();
  a->start();
  a->send(toBytes("early"), nullptr);
  // Runs everything that can run while the other end has not started. The bytes must be kept until
  // it does, and even then come after its ready event.
  sched.runUntilIdle();
  b = pair.takeB();
  b->onReady = [this] { readyB = true; };
  b->onData = [this](Bytes d) {
    EXPECT_TRUE(readyB);
    chunksB.push_back(d);
  };
  b->start();
  sched.runUntilIdle();
  ASSERT_EQ(chunksB.size(), 1u);
  EXPECT_EQ(toString(chunksB[0]), "early");
  EXPECT_FALSE(pair.takeA());  // each end is handed out once
}

TEST_F(MemoryStreamTest, ChunkSizeSplitsEveryWrite) {
  pair.b().setDeliveryChunkSize(3);
  startBoth();
  // Eight bytes in chunks of three arrive as "abc", "def" and "gh"; the last chunk is short and
  // not padded.
  a->send(toBytes("abcdefgh"), nullptr);
  sched.runUntilIdle();
  ASSERT_EQ(chunksB.size(), 3u);
  EXPECT_EQ(toString(chunksB[2]), "gh");
}

TEST_F(MemoryStreamTest, CompletionsCanBeHeldFailedOrMoved) {
  startBoth();
  std::vector<std::optional<StreamError>> results;
  auto record = [&](std::optional<StreamError> e) { results.push_back(e); };

  pair.a().setHoldCompletions(true);
  a->send(toBytes("x"), record);
  sched.runUntilIdle();
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(pair.a().heldCompletions(), 1u);
  EXPECT_EQ(chunksB.size(), 1u);  // held completions do not hold the bytes
  pair.a().releaseCompletions();
  sched.runUntilIdle();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0]);

  pair.a().setHoldCompletions(false);
  // Applies to one write only: "lost" reports the error and its bytes do not arrive, while "kept"
  // right behind it goes through.
  pair.a().failNextWrite(StreamError{"nope"});
  a->send(toBytes("lost"), record);
  a->send(toBytes("kept"), record);
  sched.runUntilIdle();
  ASSERT_EQ(results.size(), 3u);
  ASSERT_TRUE(results[1]);
  EXPECT_EQ(results[1]->message, "nope");
  EXPECT_FALSE(results[2]);
  ASSERT_EQ(chunksB.size(), 2u);
  EXPECT_EQ(toString(chunksB[1]), "kept");

  auto other = sched.makeQueue("other");
  // Moves only the completion to the other queue, which lets tests act out a transport that
  // answers from its own thread.
  pair.a().setCompletionQueue(other);
  bool ranOnOther = false;
  a->send(toBytes("y"), [&](std::optional<StreamError>) { ranOnOther = other->isCurrent(); });
  sched.runUntilIdle();
  EXPECT_TRUE(ranOnOther);
}

TEST_F(MemoryStreamTest, CloseReportsToBothEndsOnceAndAfterPendingData) {
  startBoth();
  a->send(toBytes("last words"), nullptr);
  // Closing right after a send must not overtake it: the peer gets the bytes first and then the
  // end. The second close adds no report on either side.
  a->close();
  a->close();
  sched.runUntilIdle();
  ASSERT_EQ(chunksB.size(), 1u);
  ASSERT_EQ(closesA.size(), 1u);
  EXPECT_FALSE(closesA[0]);
  ASSERT_EQ(closesB.size(), 1u);
  EXPECT_FALSE(closesB[0]);
  EXPECT_TRUE(pair.a().ended() && pair.b().ended());

  std::optional<StreamError> result;
  // A send on a closed stream still answers its callback, with an error, and the peer receives
  // nothing new.
  a->send(toBytes("too late"), [&](std::optional<StreamError> e) { result = e; });
  sched.runUntilIdle();
  EXPECT_TRUE(result);
  EXPECT_EQ(chunksB.size(), 1u);
}

TEST_F(MemoryStreamTest, TransportFailureAndSilentClose) {
  startBoth();
  // Only the failing end learns the error; its peer sees a plain end of stream.
  pair.a().failTransport(StreamError{"gone"});
  sched.runUntilIdle();
  ASSERT_EQ(closesA.size(), 1u);
  ASSERT_TRUE(closesA[0]);
  EXPECT_EQ(closesA[0]->message, "gone");
  ASSERT_EQ(closesB.size(), 1u);
  EXPECT_FALSE(closesB[0]);

  MemoryStreamPair quiet(qa, qb);
  // Acts out a peer that vanishes without a word: this end closes, and the other is not told.
  quiet.a().setCloseReachesPeer(false);
  auto qa1 = quiet.takeA();
  auto qb1 = quiet.takeB();
  int peerCloses = 0;
  qb1->onClose = [&](std::optional<StreamError>) { ++peerCloses; };
  qa1->start();
  qb1->start();
  qa1->close();
  sched.runUntilIdle();
  EXPECT_EQ(peerCloses, 0);
}

TEST_F(MemoryStreamTest, DestroyingAnEndIsAnEndOfStreamForThePeer) {
  startBoth();
  // Destruction ends the stream for the peer like a close, but the destroyed end gets no onClose
  // call of its own.
  a.reset();
  sched.runUntilIdle();
  EXPECT_EQ(closesB.size(), 1u);
  EXPECT_TRUE(closesA.empty());
}

}  // namespace
}  // namespace tavlio
