/*
 * Checks what a running server does with messages once a phone is admitted, and what its output
 * object sends back. The main fixture opens a session before the test body; a test then sends
 * through the phone, runs the simulated scheduler, and looks at what the fixture's screen, input
 * and service objects or the phone recorded. Delivery happens while the scheduler runs, so a check
 * made before that would see nothing. The frame tests hold back send completions to build up
 * pending frames. Two more fixtures add or leave out components before the server is built.
 */
#include <gtest/gtest.h>

#include "protocol/payload_limits.h"
#include "protocol/payloads.h"
#include "server_fixture.h"
#include "services/clipboard/clipboard_sync.h"

namespace tavlio {
namespace {

class ServerDispatchTest : public ServerFixture {
 protected:
  // The order matters: the base sets up the server, which must be started before a phone can be
  // admitted to it.
  void SetUp() override {
    ServerFixture::SetUp();
    startServer();
    phone = admitStored("A", key);
  }
  // Kept as a member so that a test can lose the session and be admitted again as "A" with the
  // same key. Googletest builds a new fixture object per test, so the key is not shared between
  // tests.
  SigningKey key = SigningKey::generate();
  std::unique_ptr<TestPhone> phone;
};

TEST_F(ServerDispatchTest, PingIsAnsweredWithEmptyPong) {
  // The payload is there to show that the pong does not echo it.
  phone->send(MessageType::ping, toBytes("ignored"));
  sched.runUntilIdle();
  ASSERT_EQ(phone->count(MessageType::pong), 1);
  EXPECT_TRUE(phone->received().back().second.empty());
}

TEST_F(ServerDispatchTest, ClientHelloOnLiveSessionIsIgnored) {
  phone->sendHello();  // sealed now, on the session's connection
  sched.runUntilIdle();
  EXPECT_FALSE(phone->closed());
  EXPECT_TRUE(isConnected());
  EXPECT_EQ(phone->count(MessageType::hostHello), 0);
  EXPECT_EQ(phone->count(MessageType::handshakeFailed), 0);
}

TEST_F(ServerDispatchTest, UndecodableClipboardStillResetsSilenceAndReachesService) {
  // Releases may have been counted before this point, so the test compares with a baseline instead
  // of zero.
  int base = input->releases;
  sched.advance(2.5);
  phone->send(MessageType::clipboard, toBytes("not json"));
  sched.runUntilIdle();
  sched.advance(2.5);  // 5 s since admission, 2.5 s since the clipboard message
  EXPECT_EQ(input->releases, base);
  ASSERT_EQ(service->handled.size(), 1u);
  EXPECT_EQ(service->handled[0].first, MessageType::clipboard);
  // The service gets the bytes as sent, even though they are not JSON: dispatch does not decode
  // the clipboard for it.
  EXPECT_EQ(service->handled[0].second, toBytes("not json"));
}

// A valid record, padded with white space after it to `size` bytes.
Bytes padded(Bytes record, size_t size) {
  // The max keeps a record that is already longer than `size` whole: 10 bytes padded to 4 stay 10,
  // where a plain resize would cut them. JSON allows trailing white space, so the padded record
  // still decodes.
  record.resize(std::max(size, record.size()), ' ');
  return record;
}

TEST_F(ServerDispatchTest, OversizedJsonIsDroppedUnparsed) {
  // Each record is valid, so only its size keeps it from its recipient.
  struct Case {
    MessageType type;
    Bytes record;
    size_t limit;
    // A function, not a number, because the count is read again after each send.
    std::function<size_t()> delivered;
  };
  const Case cases[] = {
      {MessageType::sessionConfig, encodeRecord(SessionConfig{}), kMaxJsonMessageBytes,
       [&] { return screen->configs.size(); }},
      {MessageType::input, encodeRecord(InputEvent{TextEvent{"hi"}}), kMaxJsonMessageBytes,
       [&] { return input->events.size(); }},
      {MessageType::clipboard, encodeRecord(ClipboardItem{"copied", false}),
       kMaxClipboardMessageBytes, [&] { return service->handled.size(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(messageTypeName(c.type)));
    size_t before = c.delivered();
    // One byte over the limit is dropped and exactly the limit is delivered, so the limit itself
    // is allowed. As the first send leaves the count unchanged, the second must bring it to before
    // + 1.
    phone->send(c.type, padded(c.record, c.limit + 1));
    sched.runUntilIdle();
    EXPECT_EQ(c.delivered(), before);
    phone->send(c.type, padded(c.record, c.limit));
    sched.runUntilIdle();
    EXPECT_EQ(c.delivered(), before + 1);
  }
  EXPECT_FALSE(phone->closed());
  EXPECT_TRUE(isConnected());
}

TEST_F(ServerDispatchTest, LongestClipboardTextFitsHoweverEscaped) {
  // The clipboard's own limit, in control characters that JSON escapes six bytes each.
  ClipboardItem item{std::string(kMaxClipboardBytes - 1, '\x01'), true};
  Bytes payload = encodeRecord(item);
  // Makes sure the payload is above the limit for other JSON messages. Without this, the delivery
  // below would not show that the clipboard is held to its own, larger limit.
  ASSERT_GT(payload.size(), kMaxJsonMessageBytes);
  phone->send(MessageType::clipboard, payload);
  sched.runUntilIdle();
  ASSERT_EQ(service->handled.size(), 1u);
  EXPECT_EQ(decodeRecord<ClipboardItem>(service->handled[0].second), item);
}

TEST_F(ServerDispatchTest, OversizedJsonStillCountsAsHeard) {
  int base = input->releases;
  sched.advance(2.5);
  // Spaces alone would not decode either, but the size already rules the message out. It must
  // restart the silence clock all the same: 2.5 s pass before it and 2.5 s after, so a clock still
  // running from admission would stand at 5 s.
  phone->send(MessageType::sessionConfig, Bytes(kMaxJsonMessageBytes + 1, ' '));
  sched.runUntilIdle();
  sched.advance(2.5);
  EXPECT_EQ(input->releases, base);
}

TEST_F(ServerDispatchTest, SessionConfigGoesToScreenWithTransportKind) {
  SessionConfig config;
  config.widthPoints = 390;
  config.heightPoints = 844;
  config.screenMode = ScreenMode::onlyThisScreen;
  phone->send(MessageType::sessionConfig, encodeRecord(config));
  phone->send(MessageType::sessionConfig, toBytes("{}"));  // does not decode: ignored
  phone->send(MessageType::requestKeyframe);
  sched.runUntilIdle();
  // Exactly one config shows that "{}" was not turned into a config of default values. The
  // keyframe request sent after it shows that a record that fails to decode does not stop later
  // messages.
  ASSERT_EQ(screen->configs.size(), 1u);
  EXPECT_EQ(screen->configs[0].first, config);
  // The second member tells the transport: false for this nearby phone, true in the remote test
  // below.
  EXPECT_FALSE(screen->configs[0].second);
  EXPECT_EQ(screen->keyframes, 1);
}

TEST_F(ServerDispatchTest, RemoteSessionConfigIsMarkedRemote) {
  SigningKey remoteKey = SigningKey::generate();
  storeDevice("R", remoteKey);
  TestPhoneOptions options;
  options.deviceID = "R";
  auto remote = connectRemote(options, remoteKey);
  ASSERT_TRUE(remote->authorized());
  remote->send(MessageType::sessionConfig, encodeRecord(SessionConfig{}));
  sched.runUntilIdle();
  // The phone admitted in SetUp sends nothing here, so the one config can only be the remote
  // phone's.
  ASSERT_EQ(screen->configs.size(), 1u);
  EXPECT_TRUE(screen->configs[0].second);
}

TEST_F(ServerDispatchTest, InputSplitsBetweenInjectorAndService) {
  // The two lists are sent one after the other, so the checks cover the order within a list, not
  // between the lists.
  const InputEvent injector[] = {MoveRelative{1, 2},      MoveAbsolute{0.5, 0.5},
                                 ButtonEvent{0, true, 1}, ScrollEvent{0, 3},
                                 ScrollGesture{1, 1, 2},  KeyEvent{12, true, 0},
                                 TextEvent{"hi"},         GestureEvent{MacGesture::missionControl}};
  const InputEvent others[] = {WindowGrab{0.1, 0.2}, WindowMove{1, 1, 1}, WindowRelease{"left"},
                               WindowArrange{"full"}, ProbeEvent{0.3, 0.4, 7}};
  for (const auto& e : injector)
    phone->send(MessageType::input, encodeRecord(e));
  for (const auto& e : others)
    phone->send(MessageType::input, encodeRecord(e));
  phone->send(MessageType::input, toBytes("{\"bogus\":{}}"));
  sched.runUntilIdle();
  // Asserted before the loop so that the indexing stays in range. The exact sizes also show that
  // the "bogus" event reached neither side.
  ASSERT_EQ(input->events.size(), std::size(injector));
  for (size_t i = 0; i < std::size(injector); ++i)
    EXPECT_EQ(input->events[i], injector[i]) << i;
  ASSERT_EQ(service->inputs.size(), std::size(others));
  for (size_t i = 0; i < std::size(others); ++i)
    EXPECT_EQ(service->inputs[i], others[i]) << i;
  // Input events reach the service decoded, through `inputs`; none may also arrive as a raw
  // message in `handled`.
  EXPECT_TRUE(service->handled.empty());
}

TEST_F(ServerDispatchTest, RoutesOnlyPhoneRequestsToServices) {
  phone->send(MessageType::requestApps);
  phone->send(MessageType::requestScreenshot);  // no service serves it: ignored
  phone->send(MessageType::appList);            // a host-to-phone type: ignored
  sched.runUntilIdle();
  ASSERT_EQ(service->handled.size(), 1u);
  EXPECT_EQ(service->handled[0].first, MessageType::requestApps);
  EXPECT_FALSE(phone->closed());
}

TEST_F(ServerDispatchTest, OutputSendsOnlyWhileSessionIsLive) {
  // Taken once and used on both sides of the disconnect: the output object stays usable after the
  // session it first sent to is gone.
  auto out = server->output();
  out->send(MessageType::macStatus, encodeRecord(MacStatus{}));
  sched.runUntilIdle();
  EXPECT_EQ(phone->count(MessageType::macStatus), 1);
  phone->close();
  sched.runUntilIdle();
  out->send(MessageType::macStatus, encodeRecord(MacStatus{}));
  sched.runUntilIdle();  // nothing to send it on; must not crash or queue it
  // The same device comes back, so a status that had been queued for it would show up in this
  // phone's count.
  auto again = admitStored("A", key);
  EXPECT_EQ(again->count(MessageType::macStatus), 0);
}

TEST_F(ServerDispatchTest, FrameSkipThresholds) {
  auto out = server->output();
  // With completions held, sent frames stay pending on the phone's link, the last one made.
  // Otherwise they would drain and no threshold would be reached.
  links.back()->holdCompletions(SimLink::host, true);
  struct Step {
    int pending;
    bool screenSkips, cameraSkips;
  };
  // Screen frames are skipped from 3 pending frames on, camera frames from 4 on.
  const Step steps[] = {{1, false, false}, {2, false, false}, {3, true, false}, {4, true, true}};
  int sent = 0;
  for (Step s : steps) {
    // `pending` is a total, not an increment. Step {3, ...} finds sent == 2 and sends one more
    // frame.
    while (sent < s.pending) {
      out->send(MessageType::videoFrame, Bytes(10, 1));
      ++sent;
    }
    sched.runUntilIdle();
    EXPECT_EQ(out->shouldSkipScreenFrame(), s.screenSkips) << s.pending;
    EXPECT_EQ(out->shouldSkipCameraFrame(), s.cameraSkips) << s.pending;
  }
  links.back()->releaseCompletions(SimLink::host);
  sched.runUntilIdle();
  EXPECT_FALSE(out->shouldSkipScreenFrame());
}

// Video frames built in place from the encoder's shared unit: the phone opens exactly the
// payload encodeVideoFrame would have made, they count toward the frame skip like any video
// frame, and none goes out once the session is gone.
TEST_F(ServerDispatchTest, SharedAccessUnitsGoOutAsVideoFrames) {
  auto out = server->output();
  struct Case {
    MessageType type;
    bool keyframe;
    size_t size;
  };
  // The sizes include an empty unit, which must still go out as a frame, and one whose length does
  // not fit in 16 bits.
  const Case cases[] = {{MessageType::videoFrame, true, 1},
                        {MessageType::videoFrame, false, 70000},
                        {MessageType::cameraFrame, true, 300},
                        {MessageType::videoFrame, false, 0}};
  for (const Case& c : cases) {
    Bytes unit(c.size);
    // Gives neighbouring bytes different values, so a shifted or cut payload would not compare
    // equal. For size 300 the first bytes are 44 (300 mod 256) and 75 (331 mod 256).
    for (size_t i = 0; i < unit.size(); ++i)
      unit[i] = uint8_t(i * 31 + c.size);
    const size_t before = phone->received().size();
    out->sendVideoFrame(c.type, c.keyframe, std::make_shared<const Bytes>(unit));
    sched.runUntilIdle();
    ASSERT_EQ(phone->received().size(), before + 1) << c.size;
    EXPECT_EQ(phone->received()[before].first, c.type) << c.size;
    EXPECT_EQ(phone->received()[before].second, encodeVideoFrame(c.keyframe, unit)) << c.size;
  }

  // Three pending frames are enough to skip screen frames but not camera frames, the same
  // thresholds as in FrameSkipThresholds.
  links.back()->holdCompletions(SimLink::host, true);
  auto unit = std::make_shared<const Bytes>(Bytes(10, 1));
  for (int i = 0; i < 3; ++i)
    out->sendVideoFrame(MessageType::videoFrame, false, unit);
  sched.runUntilIdle();
  EXPECT_TRUE(out->shouldSkipScreenFrame());
  EXPECT_FALSE(out->shouldSkipCameraFrame());
  links.back()->releaseCompletions(SimLink::host);
  sched.runUntilIdle();
  EXPECT_FALSE(out->shouldSkipScreenFrame());

  server->endSession();
  // Lets the end of the session play out first, so that messages sent while it closes are already
  // in `before`.
  sched.advance(1);
  const size_t before = phone->received().size();
  out->sendVideoFrame(MessageType::videoFrame, true, unit);
  sched.runUntilIdle();
  EXPECT_EQ(phone->received().size(), before);
}

TEST_F(ServerDispatchTest, NoSkippingWithoutSession) {
  auto out = server->output();
  links.back()->holdCompletions(SimLink::host, true);
  for (int i = 0; i < 5; ++i)
    out->send(MessageType::videoFrame, Bytes(10, 1));
  sched.runUntilIdle();
  // Five pending frames pass both thresholds. Asserting that here shows there is a skip state for
  // endSession to clear. The completions stay held, so the flags cannot fall merely because the
  // frames drained.
  ASSERT_TRUE(out->shouldSkipCameraFrame());
  server->endSession();
  sched.advance(1);
  EXPECT_FALSE(out->shouldSkipScreenFrame());
  EXPECT_FALSE(out->shouldSkipCameraFrame());
}

// A feature the server knows nothing about: its one registration is all it takes for its
// messages to reach it, decoded and on the queue it asked for.
class FakeAppsComponent : public SessionComponent {
 public:
  explicit FakeAppsComponent(std::shared_ptr<SerialQueue> mainQueue)
      : mainQueue_(std::move(mainQueue)) {}
  // The handler holds a plain `this`, so the component must outlive the route; the fixture's
  // `apps` pointer keeps it alive. The last argument names the queue on which the handler is to
  // run.
  void registerRoutes(RouteTable& routes) override {
    routes.onRecord<AppActivation>(
        MessageType::activateApp,
        [this](const AppActivation& a) {
          activated.push_back(a.pid);
          // Adds 1 for a call made on the main queue and 0 otherwise, so onMain equals
          // activated.size() only if no call ran elsewhere.
          onMain += mainQueue_->isCurrent();
        },
        mainQueue_);
  }
  std::vector<int32_t> activated;
  int onMain = 0;

 private:
  std::shared_ptr<SerialQueue> mainQueue_;
};

class ServerNewFeatureTest : public ServerFixture {
 protected:
  void SetUp() override {
    // Must be set before the base SetUp, which builds the server with these components.
    moreComponents = {apps};
    ServerFixture::SetUp();
    startServer();
  }
  // `mainQueue` belongs to the base class, which is constructed before this initializer runs.
  std::shared_ptr<FakeAppsComponent> apps = std::make_shared<FakeAppsComponent>(mainQueue);
};

TEST_F(ServerNewFeatureTest, ANewTypeIsServedByOneRegistration) {
  SigningKey key = SigningKey::generate();
  auto phone = admitStored("A", key);
  phone->send(MessageType::activateApp, encodeRecord(AppActivation{1234}));
  // Sent between two valid records, so the expected {1234, 99} shows both that it is dropped and
  // that the next one still arrives.
  phone->send(MessageType::activateApp, toBytes("{\"pid\":\"x\"}"));  // does not decode
  phone->send(MessageType::activateApp, encodeRecord(AppActivation{99}));
  sched.runUntilIdle();
  EXPECT_EQ(apps->activated, (std::vector<int32_t>{1234, 99}));
  EXPECT_EQ(apps->onMain, 2);
  EXPECT_TRUE(service->handled.empty());
  EXPECT_FALSE(phone->closed());
}

// The same server built with no screen, input or services at all.
class ServerBareTest : public ServerFixture {
 protected:
  void SetUp() override {
    // The base SetUp is left out on purpose: the pointers have to be null by the time makeServer
    // reads them.
    screen = nullptr;
    input = nullptr;
    service = nullptr;
    makeServer();
    startServer();
  }
};

TEST_F(ServerBareTest, AbsentComponentsMakeRoutesDoNothing) {
  SigningKey key = SigningKey::generate();
  auto phone = admitStored("A", key);
  phone->send(MessageType::sessionConfig, encodeRecord(SessionConfig{}));
  // A move would go to the injector and a grab to the service, so the two records cover both input
  // routes.
  phone->send(MessageType::input, encodeRecord(InputEvent{MoveRelative{1, 1}}));
  phone->send(MessageType::input, encodeRecord(InputEvent{WindowGrab{0, 0}}));
  phone->send(MessageType::clipboard, encodeRecord(ClipboardItem{"x", false}));
  // Sent last, so that its pong shows the session survived the messages with no recipient.
  phone->send(MessageType::ping);
  sched.runUntilIdle();
  EXPECT_EQ(phone->count(MessageType::pong), 1);
  defaults->setString("lockPolicy", "always");
  phone->send(MessageType::goodbye);
  sched.runUntilIdle();
  EXPECT_TRUE(phone->closed());
  EXPECT_EQ(platform->lockCount(), 1);  // no screen to wait for
}

}  // namespace
}  // namespace tavlio
