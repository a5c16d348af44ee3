// A HostServer on the simulated desktop environment and virtual time, with recording fakes for the
// components and helpers that connect TestPhones.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sim_scheduler.h"
#include "base/wall_clock.h"
#include "platform/sim/sim_desktop_environment.h"
#include "server/host_server.h"
#include "server/settings.h"
#include "test_phone.h"

namespace tavlio {

// Counts calls made anywhere but on the server's queue.
struct QueueCheck {
  // Null until makeServer() has created the server, and check() counts nothing while it is null,
  // so calls made during the first creation are not judged.
  const SerialQueue* serverQueue = nullptr;
  mutable int offQueue = 0;
  // Only counts, because a failure is easier to place at the end: TearDown compares the count with
  // zero for each fake.
  void check() const {
    if (serverQueue && !serverQueue->isCurrent())
      ++offQueue;
  }
};

// Records what the server asks of the screen. Its two asynchronous calls finish inside the call by
// default; with a hold flag set, the completion is kept for the test to run, which lets it look at
// the state in between.
class FakeScreen : public ScreenComponent, public QueueCheck {
 public:
  void applyConfig(const SessionConfig& config, bool isRemote) override {
    check();
    configs.push_back({config, isRemote});
  }
  void requestKeyframe() override {
    check();
    ++keyframes;
  }
  void stopStreamer(std::function<void()> done) override {
    check();
    ++streamerStops;
    if (holdStopStreamer)
      heldStop = std::move(done);
    else
      done();
  }
  void endOfSession(std::function<void()> done) override {
    check();
    ++endOfSessions;
    if (holdEndOfSession)
      heldDone = std::move(done);
    else
      done();
  }
  // Hands back whatever the test put in mode; the default is no mode at all.
  std::optional<ScreenMode> appliedMode() override {
    check();
    return mode;
  }
  void clearConfig() override {
    check();
    ++clears;
  }

  std::vector<std::pair<SessionConfig, bool>> configs;
  int keyframes = 0, streamerStops = 0, endOfSessions = 0, clears = 0;
  std::optional<ScreenMode> mode;
  bool holdEndOfSession = false;
  std::function<void()> heldDone;
  bool holdStopStreamer = false;
  std::function<void()> heldStop;
};

// The input injector's cases.
class FakeInput : public SessionComponent, public QueueCheck {
 public:
  void registerRoutes(RouteTable& routes) override {
    // These event types do not overlap with the ones FakeService takes, so each input case has one
    // handler.
    routes.onInput<MoveRelative, MoveAbsolute, ButtonEvent, ScrollEvent, ScrollGesture, KeyEvent,
                   TextEvent, GestureEvent>([this](const InputEvent& event) {
      check();
      events.push_back(event);
    });
  }
  void releaseInput() override {
    check();
    ++releases;
  }
  std::vector<InputEvent> events;
  int releases = 0;
};

// Serves `types` as raw routes; with `input` among them, the input cases the injector leaves.
class FakeService : public SessionComponent, public QueueCheck {
 public:
  // The set decides which routes exist, so a test can also build a service for other message
  // types.
  explicit FakeService(std::set<MessageType> types) : types_(std::move(types)) {}
  void registerRoutes(RouteTable& routes) override {
    for (MessageType type : types_) {
      // Input messages are routed by event type through onInput, so they get no raw route here.
      if (type != MessageType::input) {
        routes.onRaw(type, [this, type](ByteView payload) {
          check();
          // Copies the payload, so the record does not depend on how long the viewed bytes live.
          handled.emplace_back(type, Bytes(payload.begin(), payload.end()));
        });
      }
    }
    if (types_.count(MessageType::input)) {
      routes.onInput<WindowGrab, WindowMove, WindowRelease, WindowArrange, ProbeEvent>(
          [this](const InputEvent& event) {
            check();
            inputs.push_back(event);
          });
    }
  }
  void sessionStarted(bool resumed) override {
    check();
    started.push_back(resumed);
    log.push_back(resumed ? "resumed" : "started");
  }
  void connectionClosed() override {
    check();
    ++closed;
    log.push_back("closed");
  }
  void sessionEnded() override {
    check();
    ++ended;
    log.push_back("ended");
  }

  std::vector<std::pair<MessageType, Bytes>> handled;
  std::vector<InputEvent> inputs;
  std::vector<bool> started;
  int closed = 0, ended = 0;
  std::vector<std::string> log;  // the life-cycle calls in order

 private:
  std::set<MessageType> types_;
};

// Server and phones share one virtual-time scheduler but have separate queues, so nothing passes
// between them until the scheduler runs. The helpers below drain it before they return, apart from
// makeServer() and storeDevice(), and a test that calls the server directly has to drain it
// itself.
class ServerFixture : public ::testing::Test {
 protected:
  void SetUp() override { makeServer(); }
  void TearDown() override {
    // Let the server finish on the simulated queues while the scheduler still exists.
    server.reset();
    sched.runUntilIdle();
    EXPECT_EQ(offMain, 0) << "interface callbacks must run on the main queue";
    for (QueueCheck* fake :
         std::initializer_list<QueueCheck*>{screen.get(), input.get(), service.get()}) {
      // A test may have cleared one of the fakes, so null is skipped.
      if (fake) {
        EXPECT_EQ(fake->offQueue, 0) << "components are driven on the server's queue";
      }
    }
  }

  // Can be called again to model a restart: the stores, the fakes and the counters stay, and only
  // the server is replaced. The new server is created before the old one is released, so both
  // exist for a moment.
  void makeServer() {
    HostServerDeps deps;
    deps.queue = queue;
    deps.mainQueue = mainQueue;
    deps.defaults = *desktop.defaultsStore();
    deps.keychain = desktop.keychain();
    deps.wallClock = wallClock;
    deps.network = desktop.listenerFactory(queue);
    deps.platform = desktop.hostPlatform();
    deps.dnsSd = desktop.dnsSdAdvertiser();
    deps.web = desktop.webClient("");
    deps.peers = desktop.peerConnections({});
    deps.screen = screen;
    deps.components = {input, service};
    // Extra components come after input and service. SetUp already calls makeServer(), so a test
    // that fills the list in its body has to call it again.
    deps.components.insert(deps.components.end(), moreComponents.begin(), moreComponents.end());
    server = HostServer::create(std::move(deps));
    for (QueueCheck* fake :
         std::initializer_list<QueueCheck*>{screen.get(), input.get(), service.get()}) {
      if (fake)
        fake->serverQueue = queue.get();
    }
    server->onChange = [this] {
      // Adds 1 when the callback runs anywhere but on the main queue; TearDown expects the sum to
      // be 0.
      offMain += !mainQueue->isCurrent();
      ++changes;
    };
    server->onPairingRequest = [this](std::optional<PairingRequest> request) {
      offMain += !mainQueue->isCurrent();
      prompts.push_back(request);
    };
  }

  void startServer() {
    // start() alone leaves work on the queues, so they are drained for the port and the status to
    // have settled.
    server->start(false);
    sched.runUntilIdle();
  }

  std::unique_ptr<TestPhone> connect(TestPhoneOptions options = {},
                                     std::optional<SigningKey> identity = std::nullopt,
                                     bool sendHello = true) {
    // Goes through the simulated listener, so the server must be listening.
    auto c = network->connect(phoneQueue);
    EXPECT_TRUE(c.has_value());
    // Kept so that tests can disturb a connection later; links.back() is the newest one.
    links.push_back(c->link);
    auto phone = std::make_unique<TestPhone>(std::move(c->phoneEnd), phoneQueue, std::move(options),
                                             identity);
    phone->start(sendHello);
    sched.runUntilIdle();
    return phone;
  }

  std::unique_ptr<TestPhone> connectRemote(TestPhoneOptions options = {},
                                           std::optional<SigningKey> identity = std::nullopt) {
    auto link = SimLink::create(queue, phoneQueue, /*remote=*/true);
    links.push_back(link);
    // Hands the host end straight to the server and so bypasses the listener, with the link marked
    // as remote.
    server->acceptTransport(link->takeEnd(SimLink::host));
    auto phone = std::make_unique<TestPhone>(link->takeEnd(SimLink::phone), phoneQueue,
                                             std::move(options), identity);
    phone->start();
    sched.runUntilIdle();
    return phone;
  }

  // The open prompt (the last request that was not withdrawn), if any.
  std::optional<PairingRequest> openPrompt() const {
    // A withdrawal is recorded as an empty entry, so the last entry alone decides. After a request
    // and its withdrawal the result is empty; after one more request it is that request.
    if (prompts.empty())
      return std::nullopt;
    return prompts.back();
  }

  void answer(bool approved) {
    auto prompt = openPrompt();
    // A failed ASSERT leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(prompt.has_value());
    prompt->respond(approved);
    sched.runUntilIdle();
  }

  // A new phone, approved by the user.
  std::unique_ptr<TestPhone> pairNew(TestPhoneOptions options = {},
                                     std::optional<SigningKey> identity = std::nullopt) {
    auto phone = connect(std::move(options), identity);
    // The phone is unknown, so connect() returns with the prompt open and this answer completes
    // the admission.
    answer(true);
    EXPECT_TRUE(phone->authorized());
    return phone;
  }

  void storeDevice(const std::string& id, const SigningKey& key, Date lastSeen = 100) {
    // Writes to the same store the server reads, so the running server needs no restart. The
    // pairing time is fixed at 50, which tests use to see that it is left alone.
    PairedDeviceStore(defaults).upsert(PairedDevice{id, "Stored", key.publicKey(), 50, lastSeen});
  }

  // A stored phone, admitted at once.
  std::unique_ptr<TestPhone> admitStored(const std::string& id,
                                         const SigningKey& key,
                                         std::string name = "Alice's Phone") {
    // An existing record is kept as it is, so a test can store one with its own lastSeen first.
    // The key always serves as the phone's identity, so the same id has to come with the same key.
    if (!PairedDeviceStore(defaults).find(id))
      storeDevice(id, key);
    TestPhoneOptions options;
    options.deviceID = id;
    options.deviceName = std::move(name);
    auto phone = connect(std::move(options), key);
    EXPECT_TRUE(phone->authorized());
    return phone;
  }

  HostStatus status() const { return server->status(); }
  bool isConnected() const { return std::holds_alternative<StatusConnected>(status()); }

  // Declared first and therefore destroyed last, after the queues made from it and the server that
  // uses them.
  SimScheduler sched;
  std::shared_ptr<SimQueue> queue = sched.makeQueue("kestrow.net");
  std::shared_ptr<SimQueue> mainQueue = sched.makeQueue("main");
  std::shared_ptr<SimQueue> phoneQueue = sched.makeQueue("phone");
  // The server's platform services; the names below are its knobs.
  SimDesktopEnvironment desktop;
  // References into desktop, so a change through either name is seen by both. They depend on
  // desktop being declared before them.
  std::shared_ptr<MemoryDefaultsStore>& defaults = desktop.defaults;
  std::shared_ptr<MemoryKeychain>& keychain = desktop.keychainStore;
  // Independent of the scheduler: advancing virtual time does not move this clock, and tests move
  // it with its own advance().
  std::shared_ptr<FixedWallClock> wallClock = std::make_shared<FixedWallClock>(1.8e9);
  std::shared_ptr<SimListenerFactory>& network = desktop.network;
  std::shared_ptr<SimHostPlatform>& platform = desktop.platform;
  std::shared_ptr<SimDnsSd>& dnsSd = desktop.dnsSd;
  std::shared_ptr<FakeScreen> screen = std::make_shared<FakeScreen>();
  std::shared_ptr<FakeInput> input = std::make_shared<FakeInput>();
  // Having input in the set makes this service take the window and probe events next to FakeInput.
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>(
      std::set<MessageType>{MessageType::clipboard, MessageType::requestApps, MessageType::input});
  std::vector<std::shared_ptr<SessionComponent>> moreComponents;  // set before makeServer()
  std::shared_ptr<HostServer> server;
  std::vector<std::shared_ptr<SimLink>> links;
  int changes = 0;
  int offMain = 0;
  std::vector<std::optional<PairingRequest>> prompts;
};

}  // namespace tavlio
