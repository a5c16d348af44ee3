// The server with its reach-from-anywhere coordinator on the simulated web and WebRTC stacks:
// what starts it, what stops it, and a phone whose session comes over the coordinator's relay
// or data channel, which the session knows as remote.
#include "anywhere/rendezvous.h"
#include "server/host_identity.h"
#include "server_fixture.h"

namespace tavlio {
namespace {

// The phone's end of a relay session: what it sends arrives on the host's relay socket, what
// the host sends there reaches it.
class RelayPhoneEnd : public ByteStream {
 public:
  // Hooks the host's outgoing binary messages. The bytes are copied and handed over on the phone's
  // queue, so the phone does not run inside the host's own send call.
  RelayPhoneEnd(std::shared_ptr<SimWebSocket> socket, std::shared_ptr<SerialQueue> queue)
      : socket_(std::move(socket)), queue_(std::move(queue)) {
    socket_->onSendBinary = [this](const Bytes& b) {
      queue_->async([this, b] {
        if (onData)
          onData(b);
      });
    };
  }
  // The socket is shared and can outlive this object, while its hook holds a bare pointer to it,
  // so the hook is taken off here.
  ~RelayPhoneEnd() override { socket_->onSendBinary = nullptr; }
  // This is the phone's view of its own stream. The remote flag that the tests check comes from
  // the server's end of the relay.
  bool isRemote() const override { return false; }
  // Ready at once, because overRelay has already opened the relay socket and delivered its "ready"
  // message before the phone starts.
  void start() override {
    if (onReady)
      onReady();
  }
  void send(Bytes data, std::function<void(std::optional<StreamError>)> completion) override {
    socket_->receiveBinary(std::move(data));
    // Reports success from the queue rather than from within send, so the caller is not
    // re-entered. A completion must be given, as it is called unchecked.
    queue_->async([completion] { completion(std::nullopt); });
  }
  void close() override {}

 private:
  std::shared_ptr<SimWebSocket> socket_;
  std::shared_ptr<SerialQueue> queue_;
};

class AnywhereServerTest : public ServerFixture {
 protected:
  void configure() { defaults->setString(Settings::kRendezvousURL, "https://rv.test"); }
  // The room path picks out signalling sockets and leaves out relay ones. Closed sockets stay in
  // the list, so switching off and on again gives two.
  std::vector<std::shared_ptr<SimWebSocket>> roomSockets() const {
    return desktop.web->socketsTo("wss://rv.test/v1/room/");
  }
  // Started with the service configured and the signalling socket open.
  std::shared_ptr<SimWebSocket> startOnline() {
    configure();
    server->start(true);
    sched.runUntilIdle();
    auto sockets = roomSockets();
    // The fatal assertions of the test library need a function returning void, so this one records
    // a failure and returns null. Callers assert on the result before using it.
    EXPECT_EQ(sockets.size(), 1u);
    if (sockets.empty())
      return nullptr;
    sockets[0]->open();
    sched.runUntilIdle();
    return sockets[0];
  }
  // A phone that reaches the server over a relay session the service announced.
  std::unique_ptr<TestPhone> overRelay(const std::shared_ptr<SimWebSocket>& signaling,
                                       TestPhoneOptions options,
                                       std::optional<SigningKey> key) {
    // The announcement makes the server open a relay socket of its own accord. The scheduler must
    // run before lastSocket is read, or it would still give the signalling socket.
    signaling->receiveText(R"({"type":"relay","peer":"phone","session":"relay-0001"})");
    sched.runUntilIdle();
    auto relay = desktop.web->lastSocket();
    EXPECT_NE(relay->url.find("/v1/relay/"), std::string::npos);
    relay->open();
    // The relay says this once both ends are joined; it comes before the phone's first bytes,
    // which then travel as binary messages.
    relay->receiveText("ready");
    sched.runUntilIdle();
    auto phone = std::make_unique<TestPhone>(std::make_unique<RelayPhoneEnd>(relay, phoneQueue),
                                             phoneQueue, std::move(options), key);
    phone->start();
    sched.runUntilIdle();
    return phone;
  }
};

TEST_F(AnywhereServerTest, NothingStartsWithoutAServiceOrWithTheSettingOff) {
  server->start(true);  // the built-in base URL names no service
  sched.runUntilIdle();
  EXPECT_TRUE(desktop.web->sockets.empty());
  EXPECT_FALSE(server->anywhereState().configured);
  configure();
  // The server is made anew after the address is stored. It then reports a configured service, yet
  // opens no socket because it is started with the setting off.
  makeServer();
  server->start(false);
  sched.runUntilIdle();
  EXPECT_TRUE(desktop.web->sockets.empty());
  EXPECT_TRUE(server->anywhereState().configured);
  EXPECT_FALSE(server->anywhereState().enabled);
}

TEST_F(AnywhereServerTest, TheSettingSwitchesTheCoordinatorAndTheInterfaceHearsOfIt) {
  auto signaling = startOnline();
  ASSERT_TRUE(signaling);
  // The room name is derived from the host's public key. Only the beginning of the address is
  // compared, up to the key parameter, whose value is left open.
  EXPECT_EQ(signaling->url.rfind("wss://rv.test/v1/room/" +
                                     roomIdentifier((*readHostIdentity(*keychain))->publicKey()) + "/mac?pk=",
                                 0),
            0u);
  auto state = server->anywhereState();
  EXPECT_TRUE(state.enabled);
  EXPECT_TRUE(state.online);
  int before = changes;
  server->setConnectFromAnywhere(false);
  sched.runUntilIdle();
  // 1001 is the WebSocket close code for an endpoint that is going away.
  EXPECT_EQ(signaling->closedWith, 1001);
  EXPECT_FALSE(server->anywhereState().online);
  EXPECT_FALSE(server->anywhereState().enabled);
  // Read through a new Settings object, which shows that the choice was stored and not just held
  // by the running server.
  EXPECT_FALSE(Settings(defaults).connectFromAnywhere());
  EXPECT_GT(changes, before);
  server->setConnectFromAnywhere(true);
  sched.runUntilIdle();
  ASSERT_EQ(roomSockets().size(), 2u);
  EXPECT_FALSE(roomSockets()[1]->closedWith);
  EXPECT_TRUE(Settings(defaults).connectFromAnywhere());
  // A nudge soon after that attempt does nothing; later it replaces the socket.
  server->nudgeAnywhere();
  sched.runUntilIdle();
  // Counted once the first nudge has settled, so the one extra socket belongs to the nudge 6
  // seconds later.
  size_t made = desktop.web->sockets.size();
  sched.advance(6);
  server->nudgeAnywhere();
  sched.runUntilIdle();
  EXPECT_EQ(desktop.web->sockets.size(), made + 1);
}

TEST_F(AnywhereServerTest, StoppingTheServerSwitchesTheCoordinatorOff) {
  auto signaling = startOnline();
  ASSERT_TRUE(signaling);
  server->stop();
  sched.runUntilIdle();
  EXPECT_EQ(signaling->closedWith, 1001);
  // Two minutes of simulated time give any reconnection timer left behind the chance to fire.
  sched.advance(120);
  EXPECT_EQ(desktop.web->sockets.size(), 1u) << "no reconnection after stop";
}

TEST_F(AnywhereServerTest, ASessionOverTheRelayIsRemote) {
  auto signaling = startOnline();
  ASSERT_TRUE(signaling);
  auto key = SigningKey::generate();
  // Storing the phone's key beforehand makes it a known device, which may be admitted over a
  // remote transport. The next test sends an unknown one.
  storeDevice("PHONE-R", key);
  TestPhoneOptions options;
  options.deviceID = "PHONE-R";
  auto phone = overRelay(signaling, options, key);
  ASSERT_TRUE(phone->authorized());
  EXPECT_TRUE(isConnected());
  // The screen side receives the remote flag together with the session configuration, so a
  // configuration has to be sent before the flag can be checked.
  phone->send(MessageType::sessionConfig, encodeRecord(SessionConfig{}));
  sched.runUntilIdle();
  ASSERT_EQ(screen->configs.size(), 1u);
  EXPECT_TRUE(screen->configs[0].second) << "the relay is a remote transport";
}

TEST_F(AnywhereServerTest, AnUnknownPhoneOverTheRelayIsToldToPairNearby) {
  auto signaling = startOnline();
  ASSERT_TRUE(signaling);
  auto phone = overRelay(signaling, {}, std::nullopt);
  EXPECT_EQ(phone->failure(), HandshakeFailureReason::pairNearbyFirst);
  // Pairing is refused outright for a remote phone, so nobody at the computer is asked.
  EXPECT_TRUE(prompts.empty());
}

TEST_F(AnywhereServerTest, ADataChannelStreamReachesAdmissionAsRemote) {
  auto signaling = startOnline();
  ASSERT_TRUE(signaling);
  signaling->receiveText(R"({"type":"offer","peer":"phone","sdp":"v=0"})");
  sched.runUntilIdle();
  ASSERT_EQ(desktop.web->requests.size(), 1u);
  // The offer first leads to one web request. A 404 answer to it must not stop the connection: the
  // peer is created all the same.
  desktop.web->requests[0]->respond(404, "");
  sched.runUntilIdle();
  auto pc = desktop.peers->last();
  ASSERT_TRUE(pc);
  auto channel = pc->openChannel();
  sched.runUntilIdle();
  // The phone's hello, unknown: refused as remote, through the channel.
  ClientHandshake hello;
  hello.protocolVersion = 2;
  hello.deviceID = "PHONE-X";
  hello.deviceName = "X";
  hello.identityKey = SigningKey::generate().publicKey();
  hello.ephemeralKey = EphemeralKey::generate().publicKey();
  // The frame is built by hand: one type byte, the payload length as four big-endian bytes, then
  // the encoded record. The answer also begins with its type byte, which is what the last check
  // reads.
  Bytes frame{static_cast<uint8_t>(MessageType::clientHello)};
  Bytes payload = encodeRecord(hello);
  putU32BE(frame, static_cast<uint32_t>(payload.size()));
  append(frame, payload);
  channel->receive(frame);
  sched.runUntilIdle();
  ASSERT_FALSE(channel->sent.empty());
  EXPECT_EQ(channel->sent[0][0], static_cast<uint8_t>(MessageType::handshakeFailed));
}

}  // namespace
}  // namespace tavlio
