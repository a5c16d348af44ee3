/*
 * Checks the camera streamer from start to stop against a simulated camera, video encoder factory
 * and JPEG encoder, on a scheduler whose clock the tests advance. A start answers through its
 * callback; delivered pictures are then paced, encoded and compared for motion, and the results
 * come back through the streamer's hooks, which the fixture logs with their times. Streamer calls
 * are queued, so a test has to run the scheduler before it looks at their effect. The flags for
 * permission, lid and back-pressure are read through callbacks, which lets a test change them
 * while capture runs.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/sim_scheduler.h"
#include "platform/sim/camera/sim_camera.h"
#include "platform/sim/screen/sim_video_encoder.h"
#include "services/camera/camera_streamer.h"

namespace tavlio {
namespace {

struct Status {
  CameraState state;
  std::optional<std::string> message;
  bool operator==(const Status&) const = default;
};

// Lets a failed comparison print the state's number and its text instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Status& s) {
  return os << int(s.state) << " " << s.message.value_or("(none)");
}

class CameraStreamerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CameraStreamerServices s;
    s.sessionQueue = sessionQueue;
    s.videoQueue = videoQueue;
    s.camera = camera;
    s.encoders = encoders;
    s.photos = photos;
    s.viewingAllowed = [this] { return allowed; };
    s.lidClosed = [this] { return lidClosed; };
    streamer = std::make_shared<CameraStreamer>(s);
    // The parameter sets arrive ahead of a keyframe, so the event log shows format directly before
    // each keyframe.
    streamer->onFormat = [this](Bytes sps, Bytes pps) {
      events.push_back("format");
      EXPECT_EQ(sps, SimVideoEncoderFactory::fakeSps());
      EXPECT_EQ(pps, SimVideoEncoderFactory::fakePps());
    };
    streamer->onFrame = [this](std::shared_ptr<const Bytes> unit, bool keyframe) {
      events.push_back(keyframe ? "keyframe" : "frame");
      frameTimes.push_back(scheduler.now());
      ASSERT_TRUE(unit);
    };
    streamer->onMotion = [this] { motionTimes.push_back(scheduler.now()); };
    // Collects the stops that the streamer reports by itself. Refused starts answer through the
    // start callback and a plain stop() is silent, so neither may add an entry here.
    streamer->onStopped = [this](CameraState state, std::optional<std::string> message) {
      stops.push_back({state, message});
    };
    streamer->shouldSkipFrame = [this] { return skip; };
  }

  Status start(bool remote = false) {
    // The callback writes to this local by reference, so the queues are run until the answer has
    // come, before the function returns. Without an answer the expectation fails and the fallback
    // status, with a text of its own, is returned in place of reading an empty optional.
    std::optional<Status> result;
    streamer->start(remote, [&](CameraState state, std::optional<std::string> message) {
      EXPECT_TRUE(sessionQueue->isCurrent());
      result = Status{state, message};
    });
    scheduler.runUntilIdle();
    EXPECT_TRUE(result.has_value());
    startedAt = scheduler.now();
    return result.value_or(Status{CameraState::starting, "no answer"});
  }

  // Delivers `picture(k)` every `interval` seconds for `seconds`, starting now.
  void feed(double seconds, double interval, const std::function<SimPicture(int)>& picture) {
    // Adding 0.5 rounds to the nearest whole count, so 0.1 s at 1/30 s gives 3 pictures even if
    // the division lands just below 3. The clock moves after each picture, so the first one is
    // delivered at the current time.
    const int count = int(seconds / interval + 0.5);
    for (int k = 0; k < count; ++k) {
      camera->deliver(picture(k));
      scheduler.runUntilIdle();
      scheduler.advance(interval);
    }
  }
  void feedStill(double seconds, double interval = 1.0 / 30) {
    feed(seconds, interval, [](int) { return small(); });
  }
  // Where the size does not matter, pictures are small: the grid samples them all the same.
  static SimPicture small(uint8_t luma = 100) { return SimPicture{320, 180, luma}; }
  // Counts the frames of the newest encoder alone, so the count begins again once an encoder is
  // rebuilt; it is 0 before the first one exists.
  int encodedFrames() const {
    return encoders->latest() ? int(encoders->latest()->frames.size()) : 0;
  }

  // The queues are made from the scheduler; declared first, it is destroyed after them.
  SimScheduler scheduler;
  std::shared_ptr<SimQueue> sessionQueue = scheduler.makeQueue("kestrow.camera.session");
  std::shared_ptr<SimQueue> videoQueue = scheduler.makeQueue("kestrow.camera.video");
  std::shared_ptr<SimCameraService> camera = std::make_shared<SimCameraService>();
  std::shared_ptr<SimVideoEncoderFactory> encoders = std::make_shared<SimVideoEncoderFactory>();
  std::shared_ptr<SimJpegEncoder> photos = std::make_shared<SimJpegEncoder>();
  bool allowed = true;
  bool lidClosed = false;
  bool skip = false;
  std::shared_ptr<CameraStreamer> streamer;
  std::vector<std::string> events;
  std::vector<double> frameTimes;
  std::vector<double> motionTimes;
  std::vector<Status> stops;
  double startedAt = 0;
};

TEST_F(CameraStreamerTest, EachRefusedStartAnswersItsStateInTheOrderTheChecksAreMade) {
  // The refused cases leave later conditions wrong as well, which pins the order: the closed lid
  // is answered although permission and device are missing too, and the missing permission
  // although there is no device.
  struct Case {
    const char* name;
    bool allowed, lidClosed;
    CameraAccess access;
    bool hasDevice;
    std::optional<CameraOpenError> openError;
    bool runs;
    Status expected;
  } cases[] = {
      {"viewing not allowed (and everything else wrong too)",
       false,
       true,
       CameraAccess::denied,
       false,
       CameraOpenError::deviceUnavailable,
       false,
       {CameraState::turnedOffOnMac, {}}},
      {"lid closed",
       true,
       true,
       CameraAccess::denied,
       false,
       {},
       true,
       {CameraState::lidClosed, {}}},
      {"no permission",
       true,
       false,
       CameraAccess::denied,
       false,
       {},
       true,
       {CameraState::needsPermission, {}}},
      {"no camera",
       true,
       false,
       CameraAccess::authorized,
       false,
       {},
       true,
       {CameraState::noCamera, {}}},
      {"device taken",
       true,
       false,
       CameraAccess::authorized,
       true,
       CameraOpenError::deviceUnavailable,
       true,
       {CameraState::failed, kCameraBusyText}},
      {"output refused",
       true,
       false,
       CameraAccess::authorized,
       true,
       CameraOpenError::outputRejected,
       true,
       {CameraState::failed, kCameraTryAgainText}},
      {"capture does not run",
       true,
       false,
       CameraAccess::authorized,
       true,
       {},
       false,
       {CameraState::failed, kCameraTryAgainText}},
      {"everything fine",
       true,
       false,
       CameraAccess::authorized,
       true,
       {},
       true,
       {CameraState::live, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    allowed = c.allowed;
    lidClosed = c.lidClosed;
    camera->accessAnswer = c.access;
    camera->device =
        c.hasDevice ? std::optional(CameraDevice{"cam", "Cam", 1920, 1080}) : std::nullopt;
    camera->openError = c.openError;
    camera->startRuns = c.runs;
    EXPECT_EQ(start(), c.expected);
    // Only a start that reached the camera leaves it running, and only when it runs.
    EXPECT_EQ(camera->running(), c.expected.state == CameraState::live);
    EXPECT_EQ(streamer->snapshot().live, c.expected.state == CameraState::live);
    // Needed after the live case too, since a start during capture answers live at once without
    // making the checks again.
    streamer->stop();
    scheduler.runUntilIdle();
    EXPECT_FALSE(camera->running());
  }
  // No start reports through onStopped.
  EXPECT_TRUE(stops.empty());
}

TEST_F(CameraStreamerTest, TheCaptureSizeRateAndBitrateFollowTheTransport) {
  struct Case {
    bool remote;
    int deviceWidth, deviceHeight;
    int width, height, fps;
    int64_t bitrate;
  } cases[] = {
      {false, 1920, 1080, 1280, 720, 30, 2'500'000},
      {true, 1920, 1080, 960, 540, 15, 700'000},
      {false, 640, 480, 640, 480, 30, 2'500'000},
      {false, 0, 0, 1280, 720, 30, 2'500'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.deviceWidth << "x" << c.deviceHeight << (c.remote ? " remote" : " local"));
    camera->device = CameraDevice{"cam", "Cam", c.deviceWidth, c.deviceHeight};
    ASSERT_EQ(start(c.remote).state, CameraState::live);
    ASSERT_EQ(camera->opened.back().width, c.width);
    ASSERT_EQ(camera->opened.back().height, c.height);
    // The camera delivers what it was opened for; the encoder is made for that size.
    camera->deliver(SimPicture{c.width, c.height});
    scheduler.runUntilIdle();
    // The encoder exists only after the first picture, so it is fetched here and not right after
    // the start. Holding the pointer lets the test see the invalidation once the streamer has let
    // go of it.
    auto encoder = encoders->latest();
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->width, c.width);
    EXPECT_EQ(encoder->height, c.height);
    EXPECT_EQ(encoder->properties.expectedFrameRate, c.fps);
    EXPECT_EQ(encoder->properties.averageBitrate, c.bitrate);
    // The limit is two seconds in frames as well as in time: 2 * 30 = 60 local and 2 * 15 = 30
    // remote. The bitrate follows the transport and not the size, so 640 x 480 gets the same 2.5
    // Mbit/s as 1280 x 720.
    EXPECT_EQ(encoder->properties.maxKeyframeInterval, 2 * c.fps);
    EXPECT_EQ(encoder->properties.maxKeyframeIntervalDuration, 2.0);
    EXPECT_TRUE(encoder->properties.realTime);
    EXPECT_FALSE(encoder->properties.allowFrameReordering);
    streamer->stop();
    scheduler.runUntilIdle();
    EXPECT_TRUE(encoder->invalidated);
  }
}

TEST_F(CameraStreamerTest, TheEncoderFallsBackFromLowLatencyHardwareToSoftware) {
  encoders->failCreate(EncoderSpecification::lowLatencyHardware, -1);
  encoders->failCreate(EncoderSpecification::hardware, -1);
  ASSERT_EQ(start().state, CameraState::live);
  feedStill(0.1);
  ASSERT_TRUE(encoders->latest());
  EXPECT_EQ(encoders->latest()->specification, EncoderSpecification::none);
  EXPECT_EQ(encoders->latest()->properties.profile, H264Profile::high);
  // One attempt for each specification, in falling order of preference. Three pictures were fed,
  // so the count also shows that the working encoder was kept and not made again for each frame.
  EXPECT_EQ(encoders->createAttempts(), 3);
  // No encoder at all: frames are dropped, nothing is sent, the capture keeps running.
  encoders->failCreate(EncoderSpecification::none, -1);
  camera->device = CameraDevice{"cam", "Cam", 640, 480};
  // The running capture would go on using the encoder it has; stopping drops it, so the next start
  // meets the refusal of every specification.
  streamer->stop();
  scheduler.runUntilIdle();
  events.clear();
  ASSERT_EQ(start().state, CameraState::live);
  feedStill(0.5);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(camera->running());
}

TEST_F(CameraStreamerTest, FramesArePacedToTheIntervalWithATenPercentTolerance) {
  struct Case {
    bool remote;
    double every;
    int expectedPerSecond;
  } cases[] = {
      {false, 1.0 / 60, 30},  // every other frame
      {false, 0.031, 32},     // just above 0.9 x 1/30 = 0.03: all of them
      {false, 0.029, 17},     // just below: every other one
      {true, 1.0 / 30, 15},   // remote: 15 a second
      {true, 0.061, 16},      // above 0.9 x 1/15 = 0.06: all of them
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.every << (c.remote ? " remote" : " local"));
    ASSERT_EQ(start(c.remote).state, CameraState::live);
    frameTimes.clear();
    feedStill(1.0, c.every);
    EXPECT_NEAR(int(frameTimes.size()), c.expectedPerSecond, 1);
    // No gap may be shorter than 0.9 of the interval, 0.03 s local or 0.06 s remote; the 1e-9
    // absorbs rounding in the added clock steps. At 0.029 s a picture comes too early and the next
    // one, 0.058 s after the last sent, passes, which makes 34 / 2 = 17.
    for (size_t k = 1; k < frameTimes.size(); ++k)
      EXPECT_GE(frameTimes[k] - frameTimes[k - 1], 0.9 / (c.remote ? 15 : 30) - 1e-9);
    streamer->stop();
    scheduler.runUntilIdle();
  }
}

TEST_F(CameraStreamerTest, TheFirstFrameARequestedOneAndOneAfterASecondStartAreKeyframes) {
  ASSERT_EQ(start().state, CameraState::live);
  feedStill(0.1);  // 3 frames
  EXPECT_EQ(events, (std::vector<std::string>{"format", "keyframe", "frame", "frame"}));
  events.clear();
  // The request marks the next frame and no more: the two frames after it are ordinary again.
  streamer->requestKeyframe();
  feedStill(0.1);
  EXPECT_EQ(events, (std::vector<std::string>{"format", "keyframe", "frame", "frame"}));
  // Asked to start again while capturing: live at once, no second capture, a keyframe next.
  events.clear();
  EXPECT_EQ(start(), (Status{CameraState::live, {}}));
  EXPECT_EQ(camera->opened.size(), 1u);
  feedStill(0.1);
  EXPECT_EQ(events, (std::vector<std::string>{"format", "keyframe", "frame", "frame"}));
  auto frames = encoders->latest()->frames;
  // Three feeds of 3 frames all went to one encoder, so the second start did not rebuild it.
  // Frames 0, 3 and 6 are the first of each feed.
  ASSERT_EQ(frames.size(), 9u);
  EXPECT_TRUE(frames[0].forceKeyframe);
  EXPECT_TRUE(frames[3].forceKeyframe);
  EXPECT_TRUE(frames[6].forceKeyframe);
  EXPECT_FALSE(frames[1].forceKeyframe);
}

TEST_F(CameraStreamerTest, ANewPictureSizeRebuildsTheEncoderWithAKeyframe) {
  ASSERT_EQ(start().state, CameraState::live);
  feed(0.1, 1.0 / 30, [](int) { return SimPicture{1280, 720}; });
  feed(0.1, 1.0 / 30, [](int) { return SimPicture{640, 360}; });
  ASSERT_EQ(encoders->encoders().size(), 2u);
  // An encoder is bound to its size, so the old one is closed. The new one has no earlier picture
  // to refer to and has to begin with a keyframe.
  EXPECT_TRUE(encoders->encoders()[0]->invalidated);
  EXPECT_EQ(encoders->encoders()[1]->width, 640);
  EXPECT_TRUE(encoders->encoders()[1]->frames.front().forceKeyframe);
  EXPECT_EQ(streamer->snapshot().encoderWidth, 640);
}

TEST_F(CameraStreamerTest, BackPressureSkipsFramesWithoutDelayingTheNextOne) {
  ASSERT_EQ(start().state, CameraState::live);
  feedStill(0.1);
  ASSERT_EQ(encodedFrames(), 3);
  skip = true;
  feedStill(0.5);
  EXPECT_EQ(encodedFrames(), 3);
  camera->deliver(small());  // skipped too, at this instant
  scheduler.runUntilIdle();
  EXPECT_EQ(encodedFrames(), 3);
  // The pacing clock did not move for the skipped frames: the very next frame goes out, although
  // it comes only 5 ms after the last skipped one.
  skip = false;
  // The last encoded frame is more than 0.5 s old. Had the picture skipped just now counted for
  // pacing, these 5 ms would fall short of the 0.03 s minimum and the next picture would be
  // dropped.
  scheduler.advance(0.005);
  camera->deliver(small());
  scheduler.runUntilIdle();
  EXPECT_EQ(encodedFrames(), 4);
}

// A 50 x 50 block (about 56 grid cells) at column `x` of a 320 x 180 picture.
SimPicture blockAt(int x) {
  SimPicture p{320, 180};
  // A grid cell is 320 / 48 = 180 / 27 = 6.67 pixels across, so 50 pixels span about 7.5 cells
  // each way, 56 in all. That is above the 46 changed cells that count as motion.
  p.block = SimPicture::Block{x, 65, 50, 50, 220};
  return p;
}

TEST_F(CameraStreamerTest, AMovingBlockRaisesMotionAtMostOnceEveryFourSeconds) {
  ASSERT_EQ(start().state, CameraState::live);
  // The block jumps between two places every frame, for 14 seconds.
  feed(14.0, 1.0 / 30, [](int k) { return blockAt(k % 2 ? 25 : 200); });
  // Each report comes between 4 and 4.45 s after the one before, or after the start: the third
  // falls before 13.35 s and a fourth could not come before 16 s, so 14 s of pictures give exactly
  // three.
  ASSERT_EQ(motionTimes.size(), 3u);
  // Not in the first 4 s after the start; then as soon as a check finds it.
  EXPECT_GT(motionTimes[0] - startedAt, 4.0);
  // The extra 0.45 s covers the 0.4 s between two checks plus the wait for the next frame.
  EXPECT_LT(motionTimes[0] - startedAt, 4.0 + 0.45);
  for (size_t k = 1; k < motionTimes.size(); ++k) {
    EXPECT_GT(motionTimes[k] - motionTimes[k - 1], 4.0);
    EXPECT_LT(motionTimes[k] - motionTimes[k - 1], 4.0 + 0.45);
  }
}

TEST_F(CameraStreamerTest, MotionIsCheckedOnFramesAtLeastPointFourSecondsApart) {
  ASSERT_EQ(start().state, CameraState::live);
  // Frames every 1/8 s (exact in binary): the checks fall on every fourth frame (0, 4, 8 ...).
  // A block shown on frames 41 to 43 only, between two checks, is never seen; the block that
  // comes on frame 52 and stays is seen by the check on that frame, and only then.
  feed(8.0, 0.125, [](int k) { return (k >= 41 && k <= 43) || k >= 52 ? blockAt(150) : small(); });
  // Three frames span 0.375 s, short of 0.4 s, and four span 0.5 s. Frame 52 comes 6.5 s after the
  // start, past the quiet first 4 s, and so do frames 41 to 43, so their silence is due to the
  // check spacing. Later checks compare the block with itself.
  EXPECT_EQ(motionTimes, (std::vector<double>{startedAt + 52 * 0.125}));
}

TEST_F(CameraStreamerTest, AStillNoisyOrReExposedPictureRaisesNoMotion) {
  // Eight pictures of independent sensor noise of up to 10 levels, shown in turn.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-10, 10);
  std::vector<PixelBufferRef> noisy;
  for (int n = 0; n < 8; ++n) {
    auto p = PixelBuffer::makeNV12(320, 180);
    // Each cell averages pixels between 90 and 110, so two pictures differ by at most 20 in a cell
    // while their mean change stays near 0. That keeps the noise below the threshold, where a
    // difference of 24 does not count yet.
    for (int k = 0; k < p->yStride() * p->height(); ++k)
      p->y()[k] = uint8_t(100 + noise(random));
    noisy.push_back(p);
  }
  struct Case {
    const char* name;
    std::function<PixelBufferRef(int)> picture;
  } cases[] = {
      {"still", [](int) { return small().make(); }},
      {"sensor noise of up to 10 levels", [&noisy](int k) { return noisy[size_t(k % 8)]; }},
      {"exposure swinging by 80 levels", [](int k) { return small(k % 2 ? 60 : 140).make(); }},
      {"a block that stays put", [](int) { return blockAt(120).make(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(start().state, CameraState::live);
    // Ten seconds go well past the first 4 s, in which no motion is raised anyway.
    for (int k = 0; k < 300; ++k) {  // 10 s
      camera->deliver(c.picture(k));
      scheduler.runUntilIdle();
      scheduler.advance(1.0 / 30);
    }
    EXPECT_TRUE(motionTimes.empty());
    // A full grid proves that the checks did run; without it, the absence of motion would show
    // nothing.
    EXPECT_EQ(streamer->snapshot().gridCells, size_t(kMotionCells));
    streamer->stop();
    scheduler.runUntilIdle();
    // The grid goes with the capture, so the first check of the next case has no picture of this
    // one to compare with.
    EXPECT_EQ(streamer->snapshot().gridCells, 0u);
  }
}

TEST_F(CameraStreamerTest, ClosingTheLidStopsCaptureWithinTwoSeconds) {
  ASSERT_EQ(start().state, CameraState::live);
  feedStill(0.5);
  // Nothing tells the streamer about the change; it has to ask through its lidClosed callback
  // while it captures. Frames may still go out until it does, which is why the last one is given
  // up to 2 s.
  lidClosed = true;
  const double closedAt = scheduler.now();
  feedStill(3.0);
  ASSERT_EQ(stops, (std::vector<Status>{{CameraState::lidClosed, {}}}));
  EXPECT_FALSE(camera->running());
  EXPECT_FALSE(streamer->snapshot().live);
  ASSERT_FALSE(frameTimes.empty());
  EXPECT_LE(frameTimes.back() - closedAt, 2.0);
}

TEST_F(CameraStreamerTest, ARuntimeErrorOrALostDeviceStopsCaptureWithItsText) {
  struct Case {
    const char* name;
    void (SimCameraService::*fault)();
    Status expected;
  } cases[] = {
      {"runtime error", &SimCameraService::failRuntime, {CameraState::failed, kCameraStoppedText}},
      {"disconnected",
       &SimCameraService::disconnect,
       {CameraState::failed, kCameraDisconnectedText}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the stop recorded for the previous fault has to go before
    // the comparison.
    stops.clear();
    ASSERT_EQ(start().state, CameraState::live);
    feedStill(0.2);
    ((*camera).*c.fault)();
    scheduler.runUntilIdle();
    EXPECT_EQ(stops, (std::vector<Status>{c.expected}));
    EXPECT_FALSE(camera->running());
    // Reported once: a stop with status when nothing captures says nothing.
    streamer->stopWithStatus(CameraState::failed, "again");
    scheduler.runUntilIdle();
    EXPECT_EQ(stops.size(), 1u);
  }
}

TEST_F(CameraStreamerTest, APhotoIsAJpegOfTheNewestPictureOnlyWhileLive) {
  std::vector<std::optional<Bytes>> photosTaken;
  auto take = [&] {
    streamer->capturePhoto([&](std::optional<Bytes> jpeg) {
      EXPECT_TRUE(videoQueue->isCurrent());
      photosTaken.push_back(std::move(jpeg));
    });
    scheduler.runUntilIdle();
  };
  take();  // before any start
  ASSERT_EQ(start().state, CameraState::live);
  take();  // live but no picture yet
  camera->deliver(SimPicture{1280, 720, 40});
  scheduler.runUntilIdle();
  // Comes at the same instant as the first picture, too early for pacing to encode it. The photo
  // must still show it: the newest picture is kept whether or not it is sent.
  camera->deliver(SimPicture{1280, 720, 77});
  scheduler.runUntilIdle();
  take();
  photos->setFail(true);
  take();
  photos->setFail(false);
  streamer->stop();
  scheduler.runUntilIdle();
  take();  // stopped
  ASSERT_EQ(photosTaken.size(), 5u);
  EXPECT_FALSE(photosTaken[0]);
  EXPECT_FALSE(photosTaken[1]);
  ASSERT_TRUE(photosTaken[2]);
  // The simulated JPEG is the start marker, width and height, one luma byte and the end marker;
  // the 77 identifies the second picture, where 40 would mean the first.
  Bytes expected = {0xff, 0xd8};
  putU32BE(expected, 1280);
  putU32BE(expected, 720);
  expected.insert(expected.end(), {77, 0xff, 0xd9});
  EXPECT_EQ(*photosTaken[2], expected);
  EXPECT_EQ(photos->lastQuality.load(), 90);
  EXPECT_FALSE(photosTaken[3]);
  EXPECT_FALSE(photosTaken[4]);
}

TEST_F(CameraStreamerTest, StoppingEndsFramesAndDropsTheEncoderAndPicture) {
  ASSERT_EQ(start().state, CameraState::live);
  feedStill(0.2);
  // The factory keeps its latest encoder after the stop, so the same count can be read again once
  // more pictures have been delivered.
  const int before = encodedFrames();
  streamer->stop();
  scheduler.runUntilIdle();
  feedStill(0.2);
  EXPECT_EQ(encodedFrames(), before);
  auto s = streamer->snapshot();
  EXPECT_FALSE(s.live);
  EXPECT_FALSE(s.hasEncoder);
  EXPECT_FALSE(s.hasLastFrame);
  EXPECT_TRUE(encoders->latest()->invalidated);
  EXPECT_EQ(camera->stops, 1);
  EXPECT_TRUE(stops.empty());  // stop() reports nothing
}

TEST_F(CameraStreamerTest, AFailureReportedByAnEarlierCaptureDoesNotStopTheNextOne) {
  ASSERT_EQ(start().state, CameraState::live);
  // Stop and start again are on their way to the session queue when the first capture reports
  // a runtime error; the report arrives after the second capture started.
  streamer->stop();
  std::optional<CameraState> second;
  streamer->start(false, [&](CameraState state, std::optional<std::string>) { second = state; });
  camera->failRuntime();
  scheduler.runUntilIdle();
  EXPECT_EQ(second, CameraState::live);
  EXPECT_TRUE(stops.empty());
  EXPECT_TRUE(camera->running());
}

}  // namespace
}  // namespace tavlio
