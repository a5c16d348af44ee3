// Send completions arriving on another thread, on real queues: the pending count is changed
// there under the lock, read from an encoder thread, and completions land on the connection's
// queue. Meant to be run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/asio_queue.h"
#include "platform/sim/memory_stream.h"
#include "protocol/framed_connection.h"

namespace tavlio {
namespace {

TEST(ThreadedCompletion, CountsAndCompletionsStayConsistentAcrossThreads) {
  constexpr int kFrames = 300;
  auto net = std::make_shared<AsioQueue>("kestrow.net");
  auto streamThread = std::make_shared<AsioQueue>("stream-thread");
  MemoryStreamPair pair(net, net);
  pair.a().setCompletionQueue(streamThread);

  std::shared_ptr<FramedConnection> connection;
  std::unique_ptr<ByteStream> peer;
  std::promise<void> allDone;
  int completed = 0;      // touched on `net` only
  bool offQueue = false;  // a completion seen off `net`
  net->sync([&] {
    connection = std::make_shared<FramedConnection>(pair.takeA(), net);
    connection->start();
    peer = pair.takeB();
    peer->start();
    for (int i = 0; i < kFrames; ++i) {
      connection->send(MessageType::videoFrame, Bytes(64, uint8_t(i)), [&] {
        offQueue = offQueue || !net->isCurrent();
        if (++completed == kFrames)
          allDone.set_value();
      });
    }
  });

  // An encoder thread polls the count while completions come in.
  std::atomic<bool> stop{false};
  std::atomic<int> worst{0};
  std::thread encoder([&] {
    while (!stop.load()) {
      int pending = connection->pendingVideoFrames();
      if (pending < 0 || pending > kFrames)
        worst.store(pending);
    }
  });

  auto done = allDone.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  stop.store(true);
  encoder.join();
  EXPECT_EQ(worst.load(), 0);
  net->sync([&] {
    EXPECT_EQ(connection->pendingVideoFrames(), 0);
    EXPECT_FALSE(offQueue);
    EXPECT_FALSE(connection->isClosed());
    connection.reset();
    peer.reset();
  });
  streamThread->stop();
  net->stop();
}

// Send completions that hop back onto a queue which stops before running them hold the
// connection (and through it its stream and queue); stopping the queue must let all of it go.
TEST(ThreadedCompletion, StoppedQueueReleasesTheConnectionItsPendingCompletionsHold) {
  auto net = std::make_shared<AsioQueue>("kestrow.net");
  auto streamThread = std::make_shared<AsioQueue>("stream-thread");
  std::weak_ptr<FramedConnection> weak;
  {
    MemoryStreamPair pair(net, net);
    pair.a().setCompletionQueue(streamThread);
    std::shared_ptr<FramedConnection> connection;
    int completed = 0;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // The completions wait until the hold below is on `net`.
    streamThread->async([opened] { opened.wait(); });
    net->sync([&] {
      connection = std::make_shared<FramedConnection>(pair.takeA(), net);
      connection->start();
      for (int i = 0; i < 20; ++i)
        connection->send(MessageType::videoFrame, Bytes(1000, uint8_t(i)), [&] { ++completed; });
      // Every completion's hop back lands behind this, which lasts until the queue stops.
      net->async([&net] {
        while (!net->ioContext().stopped())
          std::this_thread::yield();
      });
      gate.set_value();
    });
    weak = connection;
    streamThread->sync([] {});  // every completion has run and posted its hop to `net`
    streamThread->stop();
    connection.reset();
    ASSERT_FALSE(weak.expired()) << "the pending hops should hold the connection here";
    net->stop();
    EXPECT_EQ(completed, 0);
  }
  EXPECT_TRUE(weak.expired()) << "the stopped queue kept the connection its pending work held";
}

}  // namespace
}  // namespace tavlio
