/*
 * Drives a CameraViewing, joined to a CameraStreamer over a simulated camera and encoders, and
 * checks what the phone, the photo callback and the computer's viewer callback are told. Phone
 * messages enter through the route table on the server queue, and the scheduler then runs the
 * queues until idle. Results gather in a recording output and in the fixture's vectors, so each
 * check looks at settled state. Pictures are fed by hand, one per thirtieth of a simulated second,
 * which makes the expected frame counts exact.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "base/sim_scheduler.h"
#include "platform/sim/camera/sim_camera.h"
#include "platform/sim/screen/sim_video_encoder.h"
#include "protocol/json_codec.h"
#include "protocol/payloads.h"
#include "services/camera/camera_viewing.h"

namespace tavlio {
namespace {

struct Sent {
  MessageType type;
  Bytes payload;
};

// Keeps messages of all types in one list in arrival order, so a test can check order across
// types. Tests clear the list to look at just what follows an action.
class RecordingOutput : public SessionOutput {
 public:
  void send(MessageType type, Bytes payload) override {
    sent.push_back({type, std::move(payload)});
  }
  bool shouldSkipScreenFrame() const override { return false; }
  bool shouldSkipCameraFrame() const override { return skipCamera.load(); }
  std::vector<Sent> sent;
  std::atomic<bool> skipCamera{false};
};

class CameraViewingTest : public ::testing::Test {
 public:  // the cases' lambdas drive the fixture
  void SetUp() override {
    CameraStreamerServices s;
    // The streamer gets queues of its own, apart from the server and main queues. The case where
    // the phone gives up early relies on this: its stop is handled while the camera's start still
    // waits.
    s.sessionQueue = scheduler.makeQueue("kestrow.camera.session");
    s.videoQueue = scheduler.makeQueue("kestrow.camera.video");
    s.camera = camera;
    s.encoders = encoders;
    s.photos = std::make_shared<SimJpegEncoder>();
    // These callbacks read the fixture's fields at the time of the call, so a test can change a
    // field after SetUp and still affect a later decision.
    s.viewingAllowed = [this] { return allowed; };
    s.lidClosed = [this] { return lidClosed; };
    streamer = std::make_shared<CameraStreamer>(s);

    CameraViewingDeps d;
    d.serverQueue = serverQueue;
    d.mainQueue = mainQueue;
    d.camera = streamer;
    d.deviceName = [this] { return deviceName; };
    d.isRemote = [this] { return remote; };
    d.sendPhoto = [this](std::optional<Bytes> jpeg) { photos.push_back(std::move(jpeg)); };
    d.onCameraViewer = [this](std::optional<std::string> viewer) {
      // Checked on each viewer change in every case here, so a callback on another queue fails
      // whichever test caused it.
      EXPECT_TRUE(mainQueue->isCurrent());
      viewers.push_back(viewer);
    };
    d.onPermissionNeeded = [this] { permissionNotes += 1; };
    // The order matters to the tests: the output and routes must be in place and a session begun
    // before the first message is dispatched. Without a session a start goes unanswered, as the
    // last test shows.
    viewing = CameraViewing::create(std::move(d));
    viewing->attach(output);
    viewing->registerRoutes(routes);
    viewing->sessionStarted(false);
  }

  // Dispatches with an empty payload and returns once the queues are idle, so replies are already
  // recorded when the caller checks them.
  void phone(MessageType type) {
    // The server's dispatch runs on its queue.
    serverQueue->async([this, type] { routes.dispatch(type, {}); });
    scheduler.runUntilIdle();
  }
  void frames(double seconds, SimPicture picture = SimPicture{320, 180}) {
    // Adding 0.5 rounds to the nearest count, so a product just below a whole number does not lose
    // a picture: 0.1 s gives 3 pictures, 0.5 s gives 15.
    for (int k = 0; k < int(seconds * 30 + 0.5); ++k) {
      camera->deliver(picture);
      // The queues are drained before the clock moves, so each picture is handled at the time it
      // was delivered.
      scheduler.runUntilIdle();
      scheduler.advance(1.0 / 30);
    }
  }
  std::vector<CameraStatus> statuses() const {
    std::vector<CameraStatus> out;
    for (const auto& s : output->sent) {
      if (s.type != MessageType::cameraStatus)
        continue;
      // A status that cannot be decoded fails the test here and is left out of the list, so the
      // caller's comparison doesn't touch an empty optional.
      auto status = decodeRecord<CameraStatus>(s.payload);
      EXPECT_TRUE(status.has_value());
      if (status)
        out.push_back(*status);
    }
    return out;
  }
  int count(MessageType type) const {
    int n = 0;
    for (const auto& s : output->sent)
      n += s.type == type;
    return n;
  }

  // Declared first and so destroyed last: the scheduler outlives the queues made from it and the
  // objects that use them.
  SimScheduler scheduler;
  std::shared_ptr<SimQueue> serverQueue = scheduler.makeQueue("kestrow.net");
  std::shared_ptr<SimQueue> mainQueue = scheduler.makeQueue("main");
  std::shared_ptr<SimCameraService> camera = std::make_shared<SimCameraService>();
  std::shared_ptr<SimVideoEncoderFactory> encoders = std::make_shared<SimVideoEncoderFactory>();
  std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
  std::shared_ptr<CameraStreamer> streamer;
  std::shared_ptr<CameraViewing> viewing;
  RouteTable routes;
  bool allowed = true;
  bool lidClosed = false;
  bool remote = false;
  std::string deviceName = "Ada's phone";
  std::vector<std::optional<Bytes>> photos;
  std::vector<std::optional<std::string>> viewers;
  int permissionNotes = 0;
};

// The second field is the reason text. In these tests only a failed state carries one.
const CameraStatus kStarting{CameraState::starting, std::nullopt};
const CameraStatus kLive{CameraState::live, std::nullopt};

TEST_F(CameraViewingTest, ViewingNotAllowedAnswersStartingThenTurnedOff) {
  allowed = false;
  phone(MessageType::cameraStart);
  // The phone still gets the starting status before the refusal. The refusal comes before a viewer
  // is announced, so the computer is not told of one.
  EXPECT_EQ(statuses(),
            (std::vector<CameraStatus>{kStarting, {CameraState::turnedOffOnMac, std::nullopt}}));
  EXPECT_FALSE(viewing->cameraWanted());
  EXPECT_FALSE(camera->running());
  EXPECT_TRUE(viewers.empty());
}

TEST_F(CameraViewingTest, AStartedCameraStreamsFormatKeyframeFirstAndTellsWhoWatches) {
  phone(MessageType::cameraStart);
  EXPECT_EQ(statuses(), (std::vector<CameraStatus>{kStarting, kLive}));
  EXPECT_TRUE(viewing->cameraWanted());
  EXPECT_EQ(viewers, (std::vector<std::optional<std::string>>{"Ada's phone"}));
  EXPECT_EQ(viewing->cameraViewer(), "Ada's phone");
  // Drops the two statuses of the start, so that index 0 below is the format message.
  output->sent.clear();
  // Three pictures at 30 per second: with the format message in front, four messages are expected.
  frames(0.1);
  // cameraFormat, then the frames: a keyframe first, each the flag byte and the access unit.
  ASSERT_EQ(output->sent.size(), 4u);
  EXPECT_EQ(output->sent[0].type, MessageType::cameraFormat);
  auto sets = decodeVideoFormat(output->sent[0].payload);
  ASSERT_TRUE(sets);
  EXPECT_EQ(sets->sps, SimVideoEncoderFactory::fakeSps());
  EXPECT_EQ(sets->pps, SimVideoEncoderFactory::fakePps());
  for (size_t k = 1; k < 4; ++k) {
    EXPECT_EQ(output->sent[k].type, MessageType::cameraFrame);
    auto frame = decodeVideoFrame(output->sent[k].payload);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->keyframe, k == 1);
    // The sim encoder's unit: a 4-byte length (2), the NAL header and the frame's index.
    EXPECT_EQ(Bytes(frame->accessUnit.begin(), frame->accessUnit.end()),
              (Bytes{0, 0, 0, 2, uint8_t(k == 1 ? 0x65 : 0x41), uint8_t(k - 1)}));
  }
  // A second start while watching: live again, the viewer is told only once.
  phone(MessageType::cameraStart);
  EXPECT_EQ(viewers.size(), 1u);
}

TEST_F(CameraViewingTest, AnUnnamedPhoneIsShownAsADevice) {
  deviceName = "";
  phone(MessageType::cameraStart);
  EXPECT_EQ(viewers, (std::vector<std::optional<std::string>>{"A device"}));
}

TEST_F(CameraViewingTest, MotionGoesToThePhoneAsAnEmptyMessage) {
  phone(MessageType::cameraStart);
  // An unchanging picture runs for 135 frames before anything differs. Then the picture changes
  // twice, half a second apart, and one message is expected for the whole stretch rather than one
  // per change.
  frames(4.5);
  SimPicture left{320, 180}, right{320, 180};
  left.block = SimPicture::Block{20, 50, 60, 60, 230};
  right.block = SimPicture::Block{200, 50, 60, 60, 230};
  frames(0.5, left);
  frames(0.5, right);
  ASSERT_EQ(count(MessageType::cameraMotion), 1);
  for (const auto& s : output->sent) {
    if (s.type == MessageType::cameraMotion) {
      EXPECT_TRUE(s.payload.empty());
    }
  }
}

TEST_F(CameraViewingTest, TheCameraRunsInItsRemoteModeOverARemoteTransport) {
  // Set after SetUp has built the component, so the test also requires isRemote to be asked at the
  // start of the camera and not at creation.
  remote = true;
  phone(MessageType::cameraStart);
  ASSERT_EQ(camera->opened.size(), 1u);
  EXPECT_EQ(camera->opened[0].width, 960);
  EXPECT_EQ(camera->opened[0].height, 540);
}

TEST_F(CameraViewingTest, ThePhoneStoppingEndsFramesSilentlyAndClearsTheViewer) {
  phone(MessageType::cameraStart);
  frames(0.2);
  output->sent.clear();
  phone(MessageType::cameraStop);
  frames(0.2);
  EXPECT_TRUE(output->sent.empty());  // no status, no frames
  EXPECT_FALSE(camera->running());
  // The empty entry after the name is how the computer learns that nobody watches any more.
  EXPECT_EQ(viewers, (std::vector<std::optional<std::string>>{"Ada's phone", std::nullopt}));
}

TEST_F(CameraViewingTest, ACameraThatStartsAfterThePhoneGaveUpIsStoppedWithoutAReport) {
  // Both messages are handled before the camera's queues run.
  serverQueue->async([this] {
    routes.dispatch(MessageType::cameraStart, {});
    routes.dispatch(MessageType::cameraStop, {});
  });
  scheduler.runUntilIdle();
  EXPECT_EQ(statuses(), (std::vector<CameraStatus>{kStarting}));
  EXPECT_FALSE(camera->running());
  EXPECT_TRUE(viewers.empty());
}

TEST_F(CameraViewingTest, StopsFromTheComputerAndRuntimeStopsTellThePhoneWhy) {
  struct Case {
    const char* name;
    std::function<void(CameraViewingTest&)> stop;
    CameraStatus expected;
  } cases[] = {
      {"the user at the computer pressed Stop",
       [](auto& t) { t.viewing->stopFromComputer(); },
       {CameraState::failed, "Someone at your Mac turned the camera off."}},
      {"viewing was switched off",
       [](auto& t) { t.viewing->viewingDisallowed(); },
       {CameraState::turnedOffOnMac, std::nullopt}},
      {"the lid closed",
       [](auto& t) {
         // Changing the field signals nobody; the streamer has to ask again. The 2.5 s of pictures
         // give it time to notice.
         t.lidClosed = true;
         t.frames(2.5);
       },
       {CameraState::lidClosed, std::nullopt}},
      {"the camera was unplugged",
       [](auto& t) { t.camera->disconnect(); },
       {CameraState::failed, "The camera was disconnected from the Mac."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so whatever an earlier round left behind is reset here. A lid
    // still closed would spoil the unplugging case that follows it.
    lidClosed = false;
    viewers.clear();
    phone(MessageType::cameraStart);
    frames(0.2);
    output->sent.clear();
    c.stop(*this);
    scheduler.runUntilIdle();
    EXPECT_EQ(statuses(), (std::vector<CameraStatus>{c.expected}));
    EXPECT_FALSE(viewing->cameraWanted());
    EXPECT_FALSE(viewing->cameraViewer());
    EXPECT_EQ(viewers, (std::vector<std::optional<std::string>>{"Ada's phone", std::nullopt}));
    EXPECT_FALSE(camera->running());
    output->sent.clear();
    // Pictures offered after the stop must lead to no message at all, not even a late one.
    frames(0.2);
    EXPECT_TRUE(output->sent.empty());
  }
}

TEST_F(CameraViewingTest, AStopFromTheComputerSaysNothingWhenNobodyWatches) {
  viewing->stopFromComputer();
  viewing->viewingDisallowed();
  scheduler.runUntilIdle();
  EXPECT_TRUE(output->sent.empty());
}

TEST_F(CameraViewingTest, BackPressureFromTheConnectionHoldsFramesBack) {
  phone(MessageType::cameraStart);
  output->skipCamera = true;
  output->sent.clear();
  frames(0.5);
  EXPECT_EQ(count(MessageType::cameraFrame), 0);
  output->skipCamera = false;
  frames(0.1);
  // Exactly the three new pictures arrive. The fifteen offered during back pressure are dropped,
  // not stored and sent late.
  EXPECT_EQ(count(MessageType::cameraFrame), 3);
}

TEST_F(CameraViewingTest, APhotoGoesToThePhotoSendingOrSaysTheCameraIsOff) {
  phone(MessageType::cameraPhoto);  // not started
  phone(MessageType::cameraStart);
  frames(0.1, SimPicture{320, 180, 55});
  phone(MessageType::cameraPhoto);
  ASSERT_EQ(photos.size(), 2u);
  // A request without a running camera still reaches the callback, with no JPEG, so the asker gets
  // an answer.
  EXPECT_FALSE(photos[0]);
  ASSERT_TRUE(photos[1]);
  EXPECT_EQ(photos[1]->at(10), 55);  // the sim JPEG carries the picture's first luma byte
}

TEST_F(CameraViewingTest, ARefusedPermissionIsReportedToThePhoneAndExplainedOnTheComputer) {
  camera->accessAnswer = CameraAccess::denied;
  phone(MessageType::cameraStart);
  EXPECT_EQ(statuses(),
            (std::vector<CameraStatus>{kStarting, {CameraState::needsPermission, std::nullopt}}));
  // The computer's explanation is a separate callback from the phone's status, and one refused
  // start must trigger it once.
  EXPECT_EQ(permissionNotes, 1);
  EXPECT_FALSE(viewing->cameraWanted());
}

TEST_F(CameraViewingTest, TheSessionsEndStopsTheCameraAndNothingIsServedWithoutASession) {
  for (bool ended : {false, true}) {
    SCOPED_TRACE(ended ? "session ended" : "connection closed");
    viewers.clear();
    // The first round repeats the call made in SetUp; the second needs it, because the first
    // closed the connection.
    viewing->sessionStarted(false);
    phone(MessageType::cameraStart);
    output->sent.clear();
    // Runs the ending on the server queue, the same queue that carries the phone's messages.
    serverQueue->async([this, ended] {
      if (ended)
        viewing->sessionEnded();
      else
        viewing->connectionClosed();
    });
    scheduler.runUntilIdle();
    EXPECT_FALSE(camera->running());
    EXPECT_EQ(viewers, (std::vector<std::optional<std::string>>{"Ada's phone", std::nullopt}));
    phone(MessageType::cameraStart);
    phone(MessageType::cameraPhoto);
    frames(0.2);
    EXPECT_TRUE(output->sent.empty());
    EXPECT_FALSE(camera->running());
  }
}

}  // namespace
}  // namespace tavlio
