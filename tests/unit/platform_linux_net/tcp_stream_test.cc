// TcpStream and the Asio listener on real loopback sockets. Waits are bounded liveness checks,
// never timing assertions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/asio_queue.h"
#include "platform/linux/net/asio_listener.h"
#include "platform/linux/net/tcp_stream.h"
#include "sanitizer_build.h"

namespace tavlio {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
// Only a failing wait lasts this long: waitFor returns as soon as its predicate holds.
constexpr auto kLiveness = std::chrono::seconds(20);

// What the host side saw, filled on the queue's thread.
struct Recorder {
  // Held by the callbacks while they change the fields below and by waitFor while it evaluates a
  // predicate.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<ByteStream>> streams;
  Bytes data;
  int readies = 0;
  int closes = 0;
  // Stays 0 as long as onClose is the last event a stream reports.
  int dataAfterClose = 0;
  std::optional<StreamError> closeError;
  std::vector<int> completions;
  std::vector<bool> completionErrors;

  // The predicate runs with mu held, so it must not lock mu itself. The result is the predicate's
  // final value, false if it still does not hold at the time limit.
  template <typename Pred>
  bool waitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, kLiveness, [&] { return pred(); });
  }
  void notify() { cv.notify_all(); }
};

// Host side and client side in one process: the listener and its streams live on the queue's
// thread, while the test thread plays the client with blocking calls and learns of host events
// through rec. Work on a host stream goes through queue->sync.
class ServerTcpStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory = std::make_unique<AsioListenerFactory>(*queue);
    queue->sync([&] {
      auto made = factory->listen(0, queue);
      ASSERT_TRUE(made.ok()) << made.error();
      listener = std::move(made.value());
      listener->onState = [this](NetworkListener::State state, std::string) {
        std::lock_guard<std::mutex> lock(rec.mu);
        ready = ready || state == NetworkListener::State::ready;
        rec.notify();
      };
      listener->onConnection = [this](std::unique_ptr<ByteStream> stream) {
        ByteStream* s = stream.get();
        // The callbacks are set before start(), so no early event can go unrecorded.
        s->onReady = [this] {
          std::lock_guard<std::mutex> lock(rec.mu);
          ++rec.readies;
          rec.notify();
        };
        s->onData = [this](Bytes bytes) {
          std::lock_guard<std::mutex> lock(rec.mu);
          if (rec.closes)
            ++rec.dataAfterClose;
          append(rec.data, bytes);
          rec.notify();
        };
        s->onClose = [this](std::optional<StreamError> error) {
          std::lock_guard<std::mutex> lock(rec.mu);
          ++rec.closes;
          rec.closeError = error;
          rec.notify();
        };
        s->start();
        // Locked only after start(): the callbacks take the same non-recursive mutex, so one made
        // from inside start() would deadlock if it were already held.
        std::lock_guard<std::mutex> lock(rec.mu);
        rec.streams.push_back(std::move(stream));
        rec.notify();
      };
      listener->start();
    });
    ASSERT_TRUE(rec.waitFor([&] { return ready; }));
  }

  void TearDown() override {
    // Destroyed on the queue's thread, where the callbacks run, so destruction cannot overlap one
    // of them.
    queue->sync([&] {
      listener.reset();
      rec.streams.clear();
    });
    queue->stop();
  }

  tcp::socket connectClient() {
    tcp::socket socket(clientIo);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), listener->port()));
    // The kernel can complete the connect before the host has accepted it. Both conditions are
    // needed, since onReady may be counted before the stream is stored in rec.streams.
    EXPECT_TRUE(rec.waitFor([&] { return !rec.streams.empty() && rec.readies > 0; }));
    return socket;
  }

  // Needs an earlier connectClient(): front() on an empty vector is undefined.
  ByteStream& hostStream() { return *rec.streams.front(); }

  std::shared_ptr<AsioQueue> queue = std::make_shared<AsioQueue>("kestrow.net");
  std::unique_ptr<AsioListenerFactory> factory;
  std::unique_ptr<NetworkListener> listener;
  Recorder rec;
  bool ready = false;
  asio::io_context clientIo;
};

TEST_F(ServerTcpStreamTest, CarriesBytesBothWaysAndDescribesPeer) {
  auto client = connectClient();
  std::string peer;
  queue->sync([&] { peer = hostStream().peerDescription(); });
  EXPECT_EQ(peer, "127.0.0.1:" + std::to_string(client.local_endpoint().port()));

  asio::write(client, asio::buffer(std::string("hello")));
  // TCP may deliver the five bytes in several pieces, so the wait is on the collected size and not
  // on one callback.
  ASSERT_TRUE(rec.waitFor([&] { return rec.data.size() >= 5; }));
  EXPECT_EQ(toString(rec.data), "hello");

  queue->sync([&] {
    hostStream().send(toBytes("world"), [this](std::optional<StreamError> error) {
      std::lock_guard<std::mutex> lock(rec.mu);
      rec.completions.push_back(0);
      rec.completionErrors.push_back(error.has_value());
      rec.notify();
    });
  });
  std::string got(5, '\0');
  asio::read(client, asio::buffer(got));
  EXPECT_EQ(got, "world");
  // The client can hold all the bytes before the host's completion has run, hence a wait of its
  // own.
  ASSERT_TRUE(rec.waitFor([&] { return rec.completions.size() == 1; }));
  EXPECT_FALSE(rec.completionErrors[0]);
  EXPECT_FALSE(hostStream().isRemote());
}

TEST_F(ServerTcpStreamTest, PhoneClosingGivesOneCleanCloseAndNoDataAfter) {
  auto client = connectClient();
  asio::write(client, asio::buffer(std::string("last words")));
  // The end of stream follows the data already written, so the host has ten bytes to read before
  // it sees the close.
  client.shutdown(tcp::socket::shutdown_send);
  client.close();
  ASSERT_TRUE(rec.waitFor([&] { return rec.closes > 0; }));
  for (int i = 0; i < 3; ++i)
    queue->sync([] {});  // anything still queued has run
  std::lock_guard<std::mutex> lock(rec.mu);
  EXPECT_EQ(rec.closes, 1);
  EXPECT_FALSE(rec.closeError.has_value());
  EXPECT_EQ(rec.dataAfterClose, 0);
  EXPECT_EQ(toString(rec.data), "last words");
}

TEST_F(ServerTcpStreamTest, CloseAfterFinishReportsNothing) {
  auto client = connectClient();
  client.close();
  ASSERT_TRUE(rec.waitFor([&] { return rec.closes > 0; }));
  bool failed = false;
  queue->sync([&] {
    // The stream has already reported its end, so this close() must leave the count at 1.
    hostStream().close();
    hostStream().send(toBytes("x"),
                      [&](std::optional<StreamError> error) { failed = error.has_value(); });
  });
  // The completion may be queued instead of called inside send(); this round trip lets it run
  // before failed is read.
  queue->sync([] {});
  std::lock_guard<std::mutex> lock(rec.mu);
  EXPECT_EQ(rec.closes, 1);
  EXPECT_TRUE(failed);  // a send on a finished stream completes with an error
}

TEST_F(ServerTcpStreamTest, HostCloseEndsThePhoneSide) {
  auto client = connectClient();
  queue->sync([&] { hostStream().close(); });
  char byte;
  boost::system::error_code error;
  client.read_some(asio::buffer(&byte, 1), error);
  // An orderly end reads as eof and an abortive one as connection_reset; both mean the host let
  // go.
  EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset)
      << error.message();
  std::lock_guard<std::mutex> lock(rec.mu);
  // A close() made by the host on an open stream is reported through onClose too, once.
  EXPECT_EQ(rec.closes, 1);
}

TEST_F(ServerTcpStreamTest, ManySendsArriveInOrderAndCompleteInOrder) {
  auto client = connectClient();
  // 64 chunks of 65536 bytes make 4 MiB, all handed over in one queue block before the client
  // starts to read.
  constexpr int kChunks = 64;
  constexpr size_t kChunkSize = 65536;
  queue->sync([&] {
    for (int i = 0; i < kChunks; ++i) {
      // Each chunk is filled with its own index, and 0 to 63 fit in a byte, so the first byte at
      // each chunk's offset tells which chunk landed there: offset 131072 must hold 2.
      Bytes chunk(kChunkSize, uint8_t(i));
      hostStream().send(std::move(chunk), [this, i](std::optional<StreamError> error) {
        std::lock_guard<std::mutex> lock(rec.mu);
        rec.completions.push_back(i);
        rec.completionErrors.push_back(error.has_value());
        rec.notify();
      });
    }
  });
  Bytes all(kChunks * kChunkSize);
  asio::read(client, asio::buffer(all));
  for (int i = 0; i < kChunks; ++i)
    ASSERT_EQ(all[i * kChunkSize], uint8_t(i)) << i;
  ASSERT_TRUE(rec.waitFor([&] { return rec.completions.size() == kChunks; }));
  for (int i = 0; i < kChunks; ++i) {
    EXPECT_EQ(rec.completions[i], i);
    EXPECT_FALSE(rec.completionErrors[i]);
  }
}

// Uses up this process's descriptors under a lowered limit; both are given back at the end.
class DescriptorExhaustion {
 public:
  DescriptorExhaustion() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    // Only the soft limit is lowered. The hard limit stays, so the saved value can be put back
    // without privileges.
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
    setrlimit(RLIMIT_NOFILE, &low);
    // Runs until open() fails; with a soft limit of at most 512 that takes few steps.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
      fillers_.push_back(fd);
  }
  ~DescriptorExhaustion() {
    release();
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  // Reads the errno left by the failing open() in the constructor, so it must be asked before any
  // other call can change it. EMFILE means this process's own limit was hit.
  bool exhausted() const { return !fillers_.empty() && errno == EMFILE; }
  void release() {
    for (int fd : fillers_)
      ::close(fd);
    // Cleared so that a second release() closes nothing; by then the numbers may belong to other
    // files.
    fillers_.clear();
  }

 private:
  rlimit saved_{};
  std::vector<int> fillers_;
};

TEST_F(ServerTcpStreamTest, WithNoDescriptorLeftAConnectionIsTurnedAwayAndTheListenerLives) {
  if (TAVLIO_SANITIZED)
    GTEST_SKIP() << "a sanitizer runtime needs descriptors of its own for its checks";
  tcp::socket refused(clientIo);
  refused.open(tcp::v4());  // the test's own socket (and its reactor) before the descriptors go
  std::optional<DescriptorExhaustion> exhaustion;
  exhaustion.emplace();
  ASSERT_TRUE(exhaustion->exhausted());
  // The kernel completes the handshake from the listen backlog, so this succeeds although the host
  // has no descriptor for the connection.
  refused.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), listener->port()));
  // The host cannot take the connection; it must close it rather than leave it waiting. (The
  // bound is only a safety net: a connection left in the backlog is never closed.)
  pollfd waiting{refused.native_handle(), POLLIN, 0};
  // End of stream and reset both make the socket readable; a result of 0 would mean the 20000 ms
  // ran out.
  ASSERT_EQ(::poll(&waiting, 1, 20000), 1) << "the connection was left waiting";
  char byte;
  boost::system::error_code error;
  refused.read_some(asio::buffer(&byte, 1), error);
  EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset)
      << error.message();
  {
    std::lock_guard<std::mutex> lock(rec.mu);
    // The refused connection never reached onConnection.
    EXPECT_TRUE(rec.streams.empty());
  }
  // With descriptors back, the next connection is accepted as usual.
  exhaustion.reset();
  // The reset has closed the fillers and restored the limit, so both ends can get a socket again.
  auto client = connectClient();
  asio::write(client, asio::buffer(std::string("again")));
  ASSERT_TRUE(rec.waitFor([&] { return rec.data.size() >= 5; }));
  EXPECT_EQ(toString(rec.data), "again");
}

TEST_F(ServerTcpStreamTest, TakenPortIsAnError) {
  // The fixture's listener still holds this port while the second listen() asks for it.
  uint16_t taken = listener->port();
  std::optional<std::string> error;
  queue->sync([&] {
    auto again = factory->listen(taken, queue);
    if (!again.ok())
      error = again.error();
  });
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(error->empty());
}

TEST_F(ServerTcpStreamTest, AcceptedSocketsGetSessionOptions) {
  // A separate acceptor gives the test a descriptor of its own, on which the kernel's values can
  // be read back.
  tcp::acceptor acceptor(clientIo, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(clientIo);
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();
  applySessionSocketOptions(accepted);
  int fd = accepted.native_handle();
  auto get = [fd](int level, int name) {
    // Stays -1 if getsockopt fails, which matches none of the expected values.
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(fd, level, name, &value, &length);
    return value;
  };
  EXPECT_EQ(get(IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(get(SOL_SOCKET, SO_KEEPALIVE), 1);
  // TCP_KEEPIDLE counts seconds and TCP_USER_TIMEOUT milliseconds, so these are 5 s and 6 s.
  EXPECT_EQ(get(IPPROTO_TCP, TCP_KEEPIDLE), 5);
  EXPECT_EQ(get(IPPROTO_TCP, TCP_USER_TIMEOUT), 6000);
}

TEST(ServerTcpStreamDescribe, FormatsAddresses) {
  using asio::ip::make_address;
  EXPECT_EQ(TcpStream::describe(tcp::endpoint(make_address("127.0.0.1"), 51234)),
            "127.0.0.1:51234");
  // An IPv4-mapped IPv6 address is shown as plain IPv4; a real IPv6 address gets brackets, so that
  // its colons cannot be confused with the one before the port.
  EXPECT_EQ(TcpStream::describe(tcp::endpoint(make_address("::ffff:10.0.0.2"), 80)), "10.0.0.2:80");
  EXPECT_EQ(TcpStream::describe(tcp::endpoint(make_address("::1"), 7720)), "[::1]:7720");
}

}  // namespace
}  // namespace tavlio
