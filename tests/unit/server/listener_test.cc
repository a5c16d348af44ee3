/*
 * Checks how the server finds a listening port, advertises it and reports its status, against the
 * simulated network and DNS-SD of ServerFixture. Tests prepare the fakes, call startServer(),
 * which also drains the scheduler, and then compare the status, the port and the advertised
 * record. Listener failures are injected while the server runs, and the scheduler must be drained
 * again before their effect is checked.
 */
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace tavlio {
namespace {

using Record = SimDnsSd::Record;

class ServerListenerTest : public ServerFixture {};

TEST_F(ServerListenerTest, ListensOn7720AndAdvertises) {
  // The fixture creates the server without starting it, so the status has not left its initial
  // value here.
  EXPECT_TRUE(std::holds_alternative<StatusStarting>(status()));
  startServer();
  EXPECT_TRUE(std::holds_alternative<StatusReady>(status()));
  EXPECT_EQ(server->listeningPort(), 7720);
  EXPECT_EQ(dnsSd->current(), (Record{"Test Host", "_kestrow._tcp", 7720}));
  EXPECT_GE(changes, 1);
}

TEST_F(ServerListenerTest, EmptyHostNameAdvertisesMac) {
  platform->setHostName("");
  startServer();
  ASSERT_TRUE(dnsSd->current().has_value());
  EXPECT_EQ(dnsSd->current()->name, "Mac");
}

TEST_F(ServerListenerTest, TakenPortFallsBackAndAdvertisesThere) {
  network->takenPorts = {7720};
  startServer();
  EXPECT_TRUE(std::holds_alternative<StatusReady>(status()));
  auto port = server->listeningPort();
  ASSERT_TRUE(port.has_value());
  // Which fallback port is chosen is left open; what matters is that the advertised record carries
  // the same number, since 7720 would lead phones to the wrong place.
  EXPECT_NE(*port, 7720);
  EXPECT_EQ(dnsSd->current(), (Record{"Test Host", "_kestrow._tcp", *port}));
  auto phone = connect();  // reachable on the fallback port
  EXPECT_TRUE(phone->hostHello().has_value());
}

TEST_F(ServerListenerTest, NoListenerAtAllFails) {
  network->takenPorts = {7720};
  // With only 7720 taken the server would still fall back to another port, so the fallback must be
  // refused as well to reach the failed state.
  network->refuseEphemeral = true;
  startServer();
  ASSERT_TRUE(std::holds_alternative<StatusFailed>(status()));
  EXPECT_EQ(std::get<StatusFailed>(status()).message, "No port is available");
  EXPECT_FALSE(dnsSd->current().has_value());
}

TEST_F(ServerListenerTest, ReportedFailureFallsBackOnceThenFails) {
  startServer();
  network->failActiveListener("network down");
  sched.runUntilIdle();
  EXPECT_TRUE(std::holds_alternative<StatusReady>(status()));
  auto port = server->listeningPort();
  ASSERT_TRUE(port.has_value());
  EXPECT_NE(*port, 7720);
  EXPECT_EQ(dnsSd->history().size(), 2u);
  EXPECT_EQ(dnsSd->current()->port, *port);
  // Taken after the first fallback, so an unchanged count later proves that the second failure
  // opened no further listener.
  int made = network->listenersMade();

  network->failActiveListener("still down");
  sched.runUntilIdle();
  ASSERT_TRUE(std::holds_alternative<StatusFailed>(status()));
  EXPECT_EQ(std::get<StatusFailed>(status()).message, "still down");
  EXPECT_EQ(network->listenersMade(), made);  // no more tries
  EXPECT_FALSE(network->hasActiveListener());
}

TEST_F(ServerListenerTest, FailureDuringSessionShowsFailed) {
  startServer();
  SigningKey key = SigningKey::generate();
  auto phone = admitStored("A", key);
  network->failActiveListener("down");
  sched.runUntilIdle();
  EXPECT_TRUE(isConnected());  // the fallback listener's ready keeps connected
  network->failActiveListener("down again");
  sched.runUntilIdle();
  EXPECT_TRUE(std::holds_alternative<StatusFailed>(status()));
  // Goodbye ends the session, which normally brings the status back to ready.
  phone->send(MessageType::goodbye);
  sched.runUntilIdle();
  EXPECT_TRUE(std::holds_alternative<StatusFailed>(status()));  // not hidden by "ready"
}

TEST_F(ServerListenerTest, TransportsAfterStopAreClosed) {
  startServer();
  server->stop();
  sched.runUntilIdle();
  // The link is built by hand because a stopped server has no listener to connect through.
  auto link = SimLink::create(queue, phoneQueue);
  server->acceptTransport(link->takeEnd(SimLink::host));
  sched.runUntilIdle();
  EXPECT_TRUE(link->isFinished(SimLink::host));
}

TEST_F(ServerListenerTest, DestroyingServerEndsConnections) {
  startServer();
  // Without a hello the connection never becomes a session, so this covers connections that are
  // still waiting.
  auto phone = connect({}, std::nullopt, /*sendHello=*/false);
  server.reset();
  sched.runUntilIdle();
  EXPECT_TRUE(phone->closed());
}

TEST_F(ServerListenerTest, HostIdIsMadeOnceAndReused) {
  auto first = server->hostID();
  EXPECT_EQ(first.size(), 36u);
  EXPECT_EQ(defaults->getString("hostID"), first);
  // The new server gets the same defaults store, which is how the ID survives the replacement.
  makeServer();
  EXPECT_EQ(server->hostID(), first);
}

}  // namespace
}  // namespace tavlio
