// The listener side alone: a transport handed to acceptTransport becomes a connection whose
// messages and close reach the hooks, with no admission or session behind it. This is how a
// remote transport plugs in.
#include <gtest/gtest.h>

#include "base/sim_scheduler.h"
#include "platform/sim/memory_defaults_store.h"
#include "platform/sim/sim_network.h"
#include "server/listener.h"

namespace tavlio {
namespace {

// Wires a Listener's three hooks to a shared log, so a test can compare the exact order of events.
// The hooks compare with accepted.back(), so they expect events from the newest connection only.
class ListenerTransportTest : public ::testing::Test {
 protected:
  ListenerTransportTest() {
    HostServerDeps deps;
    deps.queue = queue;
    deps.mainQueue = mainQueue;
    deps.defaults = std::make_shared<MemoryDefaultsStore>();
    deps.network = std::make_shared<SimListenerFactory>();
    auto context = std::make_shared<const ServerContext>(std::move(deps));
    listener = std::make_shared<Listener>(context, std::make_shared<StatusBoard>(mainQueue));
    listener->onAccepted = [this](const std::shared_ptr<FramedConnection>& c) {
      log.push_back("accepted");
      // Kept as a raw pointer for comparison, so the fixture does not hold the connection alive.
      accepted.push_back(c.get());
      remote.push_back(c->stream().isRemote());
    };
    listener->onMessage = [this](const std::shared_ptr<FramedConnection>& c, MessageType type,
                                 Bytes) {
      log.push_back(std::string(messageTypeName(type)));
      EXPECT_EQ(c.get(), accepted.back());
    };
    listener->onClosed = [this](FramedConnection* c) {
      log.push_back("closed");
      EXPECT_EQ(c, accepted.back());
    };
  }

  // A remote transport handed over, with the phone's end of it.
  std::shared_ptr<FramedConnection> handOver() {
    auto link = SimLink::create(queue, phoneQueue, /*remote=*/true);
    links.push_back(link);
    // The stream is move-only, so it is boxed in a shared_ptr to keep the lambda copyable. The
    // hand-over runs on the listener's own queue.
    queue->async([this, end = std::make_shared<std::unique_ptr<ByteStream>>(link->takeEnd(
                            SimLink::host))] { listener->acceptTransport(std::move(*end)); });
    auto phone = std::make_shared<FramedConnection>(link->takeEnd(SimLink::phone), phoneQueue);
    phone->onClose = [this](std::optional<StreamError>) { ++phoneCloses; };
    phone->start();
    sched.runUntilIdle();
    return phone;
  }

  // Declared first because the queue initialisers below call it, and so destroyed after them.
  SimScheduler sched;
  std::shared_ptr<SimQueue> queue = sched.makeQueue("kestrow.net");
  std::shared_ptr<SimQueue> mainQueue = sched.makeQueue("main");
  std::shared_ptr<SimQueue> phoneQueue = sched.makeQueue("phone");
  std::shared_ptr<Listener> listener;
  std::vector<std::shared_ptr<SimLink>> links;
  std::vector<std::string> log;
  std::vector<FramedConnection*> accepted;
  std::vector<bool> remote;
  int phoneCloses = 0;
};

TEST_F(ListenerTransportTest, AHandedOverTransportReachesTheHooks) {
  auto phone = handOver();
  // "{}" has none of the hello's fields and still has to reach the hook, since no handshake runs
  // here.
  phone->send(MessageType::clientHello, toBytes("{}"));
  phone->send(MessageType::ping, {});
  // Lets both messages arrive before the phone closes, so "closed" comes last in the log.
  sched.runUntilIdle();
  phone->close();
  sched.runUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"accepted", "clientHello", "ping", "closed"}));
  EXPECT_EQ(remote, std::vector<bool>{true});
}

TEST_F(ListenerTransportTest, AfterStopTransportsAreClosedAtOnce) {
  queue->async([this] {
    listener->start();
    listener->stop();
  });
  sched.runUntilIdle();
  auto phone = handOver();
  EXPECT_TRUE(log.empty());
  // The empty log and the single close together show that the transport was shut without being
  // announced to any hook.
  EXPECT_EQ(phoneCloses, 1);
}

}  // namespace
}  // namespace tavlio
