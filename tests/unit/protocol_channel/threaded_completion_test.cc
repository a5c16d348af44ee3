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

}  // namespace
}  // namespace tavlio
