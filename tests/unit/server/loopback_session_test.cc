// The whole local path on real sockets: AsioListenerFactory, TcpStream, FramedConnection and
// HostServer on real queues, with a phone pairing over loopback. Waits are liveness bounds.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <thread>

#include "base/asio_queue.h"
#include "platform/linux/net/asio_listener.h"
#include "platform/linux/net/tcp_stream.h"
#include "platform/sim/memory_defaults_store.h"
#include "platform/sim/memory_keychain.h"
#include "platform/sim/sim_dns_sd.h"
#include "platform/sim/sim_host_platform.h"
#include "server/host_server.h"
#include "test_phone.h"

namespace tavlio {
namespace {

using namespace std::chrono_literals;

// Wakes a waiting test whenever something happened on another thread.
class Signal {
 public:
  // Counts the event under the mutex before notifying, so a waiter that is not yet blocked still
  // sees the changed count.
  void bump() {
    std::lock_guard<std::mutex> lock(mu_);
    ++generation_;
    cv_.notify_all();
  }
  // Evaluates pred on `queue` after each event until it holds (false after a generous bound).
  template <typename Pred>
  bool waitFor(SerialQueue& queue, Pred pred) {
    // Computed once, so the 30 s cover the whole call however many events arrive in between.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (true) {
      uint64_t seen;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // The count must be read before pred runs. If it is 4 here and an event makes it 5 while
        // pred is being evaluated, the wait below returns at once and pred is tried again; read
        // afterwards, that event would be missed.
        seen = generation_;
      }
      bool ok = false;
      // Runs pred on the queue that owns the state it reads. The mutex is not held here, because a
      // callback on that queue may be inside bump() waiting for it, and both threads would then
      // block.
      queue.sync([&] { ok = pred(); });
      if (ok)
        return true;
      std::unique_lock<std::mutex> lock(mu_);
      if (!cv_.wait_until(lock, deadline, [&] { return generation_ != seen; }))
        return false;
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t generation_ = 0;
};

TEST(ServerLoopbackTest, NewPhonePairsAndTalksOverTcp) {
  auto net = std::make_shared<AsioQueue>("kestrow.net");
  auto main = std::make_shared<AsioQueue>("main");
  auto phoneQueue = std::make_shared<AsioQueue>("phone");
  auto dnsSd = std::make_shared<SimDnsSd>();

  HostServerDeps deps;
  deps.queue = net;
  deps.mainQueue = main;
  deps.defaults = std::make_shared<MemoryDefaultsStore>();
  deps.keychain = std::make_shared<MemoryKeychain>();
  deps.wallClock = std::make_shared<SystemWallClock>();
  deps.network = std::make_shared<AsioListenerFactory>(*net);
  deps.platform = std::make_shared<SimHostPlatform>();
  deps.dnsSd = dnsSd;
  // Port 0 lets the system pick a free port, so the test cannot collide with another listener; the
  // real number is read back from listeningPort().
  deps.port = 0;
  auto server = HostServer::create(deps);
  std::promise<PairingRequest> prompted;
  server->onPairingRequest = [&prompted](std::optional<PairingRequest> request) {
    // An empty request means a prompt was withdrawn and carries nothing to answer. The promise can
    // be set only once, so the test relies on a single prompt.
    if (request)
      prompted.set_value(*request);
  };
  Signal signal;
  server->onChange = [&signal] { signal.bump(); };
  server->start(false);
  ASSERT_TRUE(signal.waitFor(*net, [&] { return server->listeningPort().has_value(); }));
  uint16_t port = *server->listeningPort();
  ASSERT_TRUE(dnsSd->current().has_value());
  EXPECT_EQ(dnsSd->current()->port, port);
  EXPECT_EQ(dnsSd->current()->type, "_kestrow._tcp");

  std::unique_ptr<TestPhone> phone;
  phoneQueue->sync([&] {
    // The socket uses the phone queue's io_context and is connected with a blocking call on that
    // queue; the server works on its own queue meanwhile.
    boost::asio::ip::tcp::socket socket(phoneQueue->ioContext());
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    phone = std::make_unique<TestPhone>(std::make_unique<TcpStream>(std::move(socket)), phoneQueue,
                                        TestPhoneOptions{});
    // Set before start() so that no event of the handshake goes by without waking the waiter.
    phone->onEvent = [&signal] { signal.bump(); };
    phone->start();
  });

  auto request = prompted.get_future();
  // The prompt arrives through a callback and not as state to poll, so a future is used in place
  // of the signal.
  ASSERT_EQ(request.wait_for(20s), std::future_status::ready);
  PairingRequest prompt = request.get();
  std::string phoneCode;
  phoneQueue->sync([&] { phoneCode = phone->pairingCode(); });
  EXPECT_EQ(prompt.code, phoneCode);
  std::thread([&] { prompt.respond(true); }).join();  // answered from another thread

  ASSERT_TRUE(signal.waitFor(*phoneQueue, [&] { return phone->authorized(); }));
  // The phone may read `authorized` before the server's queue has finished the admission.
  ASSERT_TRUE(signal.waitFor(
      *net, [&] { return std::holds_alternative<StatusConnected>(server->status()); }));
  EXPECT_EQ(server->devices().size(), 1u);

  phoneQueue->sync([&] { phone->send(MessageType::ping); });
  ASSERT_TRUE(signal.waitFor(*phoneQueue, [&] { return phone->count(MessageType::pong) == 1; }));

  phoneQueue->sync([&] { phone->send(MessageType::goodbye); });
  ASSERT_TRUE(signal.waitFor(*phoneQueue, [&] { return phone->closed(); }));
  ASSERT_TRUE(
      signal.waitFor(*net, [&] { return std::holds_alternative<StatusReady>(server->status()); }));

  // The phone is destroyed on its own queue, while that queue still runs.
  phoneQueue->sync([&] { phone.reset(); });
  server->stop();
  // An empty sync works as a barrier: it returns once the work queued before it has run. It is
  // repeated after the reset, so the server's last work is done before the queues stop and the
  // captured signal goes out of scope.
  net->sync([] {});
  server.reset();
  net->sync([] {});
  net->stop();
  phoneQueue->stop();
  main->stop();
}

}  // namespace
}  // namespace tavlio
