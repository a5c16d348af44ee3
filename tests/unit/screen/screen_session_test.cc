/*
 * Drives a ScreenSession on simulated displays, capture, encoders, sound and window arrangement,
 * and checks what it sends, which displays exist and which hooks it calls. Work is posted to the
 * server queue and run by one SimScheduler, so delays pass when a test advances the time, and
 * retries can be counted exactly. Configurations go in through applyConfig; the effects are read
 * from the recorded messages, the hooks' log and the arranger's calls. Several tests clear these
 * records midway, so that what they compare is the latest change alone.
 */
#include "screen/screen_session.h"

#include <gtest/gtest.h>

#include "base/sim_scheduler.h"
#include "platform/sim/memory_defaults_store.h"
#include "platform/sim/screen/sim_audio_capture.h"
#include "platform/sim/screen/sim_displays.h"
#include "platform/sim/screen/sim_image_encoder.h"
#include "platform/sim/screen/sim_screen_capture.h"
#include "platform/sim/screen/sim_video_encoder.h"
#include "platform/sim/screen/sim_window_arranger.h"
#include "platform/sim/sim_host_platform.h"
#include "protocol/json_codec.h"
#include "protocol/payloads.h"

namespace tavlio {
namespace {

constexpr char kMainScreenNotice[] =
    "Showing your Mac's main screen. A screen shaped to your iPhone wasn't available.";

// Records what the component sends, as the server's queue would see it.
class RecordingOutput : public SessionOutput {
 public:
  // Keeps the messages in the order of sending, which the tests rely on: a notice before its
  // stream, a format before its first frame.
  void send(MessageType type, Bytes payload) override {
    messages.emplace_back(type, std::move(payload));
  }
  bool shouldSkipScreenFrame() const override { return skip; }
  bool shouldSkipCameraFrame() const override { return false; }

  std::vector<MessageType> types() const {
    std::vector<MessageType> t;
    for (const auto& m : messages)
      t.push_back(m.first);
    return t;
  }
  std::vector<StreamInfo> streamInfos() const {
    std::vector<StreamInfo> out;
    for (const auto& [type, payload] : messages)
      if (type == MessageType::streamInfo)
        out.push_back(decodeRecord<StreamInfo>(payload).value());
    return out;
  }
  std::vector<Notice> notices() const {
    std::vector<Notice> out;
    for (const auto& [type, payload] : messages)
      if (type == MessageType::notice)
        out.push_back(decodeRecord<Notice>(payload).value());
    return out;
  }

  std::vector<std::pair<MessageType, Bytes>> messages;
  // Set by a test to act as a full send queue; it affects screen frames and not camera frames.
  bool skip = false;
};

// Holds a session together with the simulated services it runs on. The session is created and
// attached in the constructor, but nothing is captured until a test applies a configuration.
class ScreenSessionTest : public testing::Test {
 protected:
  ScreenSessionTest() {
    displays->setScale(2);
    // The two displays lie side by side, from x = 0 to 2560 and from 2560 to 4480. Display 1 has a
    // 5120-pixel mode on 2560 points. Tests that expect a position or a capped size depend on
    // these numbers.
    displays->setDisplays(
        {{1, Rect{0, 0, 2560, 1440}, 5120}, {2, Rect{2560, 0, 1920, 1080}, 1920}});
    capture->setDisplays({1, 2, 100, 101});
    ScreenPeers peers;
    peers.startPointerSharing = [this](uint32_t d) { log.push_back("startPointer " + id(d)); };
    peers.stopPointerSharing = [this] {
      // Besides the call, this notes whether capture was still running at that moment, which the
      // log alone could not show. EndOfSessionTearsDownInOrder reads it.
      log.push_back("stopPointer");
      capturingAtStopPointer = capture->running();
    };
    peers.installActivationObservers = [this](uint32_t d) {
      log.push_back("installObservers " + id(d));
    };
    peers.removeActivationObservers = [this] { log.push_back("removeObservers"); };
    peers.closePreview = [this] { log.push_back("closePreview"); };
    peers.setOutputMuted = [this](bool m) { log.push_back(m ? "mute" : "unmute"); };
    // Input targets have to be set on the server queue. They are kept apart from log, so the exact
    // comparisons of log do not include them.
    peers.targetInput = [this](uint32_t d, Rect b) {
      EXPECT_TRUE(serverQueue->isCurrent());
      targets.emplace_back(d, b);
    };
    session = ScreenSession::create(
        ScreenSessionServices{serverQueue, mainQueue, captureQueue, audioQueue, capture, encoders,
                              audio, images, displays, arranger, defaults, host, peers});
    session->attach(output);
  }
  static std::string id(uint32_t d) { return std::to_string(d); }

  // The default phone is 390 x 844 points at density 1, which needs no capping or rounding. On the
  // simulated scale of 2 it is captured at 780 x 1688.
  static SessionConfig config(ScreenMode mode, bool sound = false) {
    SessionConfig c;
    c.widthPoints = 390;
    c.heightPoints = 844;
    c.density = 1;
    c.maxFramesPerSecond = 60;
    c.quality = PictureQuality::automatic;
    c.soundOnPhone = sound;
    c.screenMode = mode;
    return c;
  }
  // Applies a configuration on the server queue and runs everything that is ready. Virtual time
  // does not move here, so if a start fails, its retries stay pending until the test calls
  // sched.advance.
  void apply(const SessionConfig& c, bool remote = false) {
    serverQueue->async([=, this] { session->applyConfig(c, remote); });
    sched.runUntilIdle();
  }
  // Expects the end to complete without any time passing, so it suits sessions with no start still
  // being retried. done is held by reference, which works because the queue is drained before this
  // returns.
  void endOfSession() {
    bool done = false;
    serverQueue->async([&] { session->endOfSession([&] { done = true; }); });
    sched.runUntilIdle();
    EXPECT_TRUE(done);
  }
  std::vector<std::string> arrangerCalls() const { return arranger->calls; }

  // Declared before the queues, which are made from it while the members are initialized.
  SimScheduler sched;
  std::shared_ptr<SimQueue> serverQueue = sched.makeQueue("kestrow.net");
  std::shared_ptr<SimQueue> mainQueue = sched.makeQueue("main");
  std::shared_ptr<SimQueue> captureQueue = sched.makeQueue("kestrow.capture");
  std::shared_ptr<SimQueue> audioQueue = sched.makeQueue("kestrow.audio");
  std::shared_ptr<SimScreenCapture> capture = std::make_shared<SimScreenCapture>();
  std::shared_ptr<SimVideoEncoderFactory> encoders = std::make_shared<SimVideoEncoderFactory>();
  std::shared_ptr<SimAudioCaptureFactory> audio = std::make_shared<SimAudioCaptureFactory>();
  std::shared_ptr<SimImageEncoder> images = std::make_shared<SimImageEncoder>();
  std::shared_ptr<SimDisplays> displays = std::make_shared<SimDisplays>();
  std::shared_ptr<SimWindowArranger> arranger = std::make_shared<SimWindowArranger>();
  std::shared_ptr<MemoryDefaultsStore> defaults = std::make_shared<MemoryDefaultsStore>();
  std::shared_ptr<SimHostPlatform> host = std::make_shared<SimHostPlatform>();
  std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
  std::shared_ptr<ScreenSession> session;
  // Holds the calls of the peer hooks. The arranger records its own calls, so the order between a
  // hook and an arranger call cannot be read from either list.
  std::vector<std::string> log;
  std::vector<std::pair<uint32_t, Rect>> targets;
  bool capturingAtStopPointer = false;
};

// The whole path of a plain start: the shaped display is created, pointer sharing and observers
// are set up for it, the Mac is muted because the sound goes to the phone, and one stream is
// announced. Beside leaves the window arrangement untouched.
TEST_F(ScreenSessionTest, BesideCapturesTheShapedDisplay) {
  apply(config(ScreenMode::beside, true));
  const auto* v = displays->virtualDisplay();
  ASSERT_TRUE(v);
  const std::string d = id(v->id);
  EXPECT_EQ(log, (std::vector<std::string>{"startPointer " + d, "installObservers " + d, "mute"}));
  EXPECT_TRUE(arrangerCalls().empty());
  EXPECT_EQ(session->shapedDisplayID(), v->id);
  EXPECT_EQ(session->appliedMode(), ScreenMode::beside);

  auto config = capture->runningConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->displayID, v->id);
  EXPECT_EQ(config->width, 780);
  EXPECT_EQ(config->height, 1688);
  EXPECT_TRUE(audio->running());
  ASSERT_EQ(output->streamInfos().size(), 1u);
  // Pixels come first, then points: 390 x 844 points on a scale of 2 are 780 x 1688 pixels. The
  // rate and the shaped-display flag follow.
  EXPECT_EQ(output->streamInfos()[0], (StreamInfo{780, 1688, 390, 844, 60, true}));
  EXPECT_TRUE(output->notices().empty());
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].first, v->id);
  // The new display is placed to the right of the others, at 2560 + 1920 = 4480.
  EXPECT_EQ(targets[0].second, (Rect{4480, 0, 390, 844}));
}

TEST_F(ScreenSessionTest, DensityAndRateShapeTheDisplay) {
  SessionConfig c = config(ScreenMode::beside);
  c.widthPoints = 393;
  c.heightPoints = 852;
  c.density = 3;
  c.maxFramesPerSecond = 120;
  apply(c);
  ASSERT_EQ(output->streamInfos().size(), 1u);
  // 393 x 852 at density 3 is shaped to 944 x 2048 points, as in the display math, and the scale
  // of 2 doubles that to 1888 x 4096 pixels.
  EXPECT_EQ(output->streamInfos()[0], (StreamInfo{1888, 4096, 944, 2048, 120, true}));
  EXPECT_EQ(displays->virtualDisplay()->settings[0].modes[0].refreshRate, 120);
  EXPECT_DOUBLE_EQ(capture->runningConfig()->minimumFrameInterval, 1.0 / 120);
}

// Going from beside to mirror removes the virtual display and all that was set up for it, and
// moves input to display 1. No notice is sent, because here the main screen is what the phone
// asked for.
TEST_F(ScreenSessionTest, MirrorCapturesTheMainDisplayWithoutNotice) {
  apply(config(ScreenMode::beside));
  log.clear();
  apply(config(ScreenMode::mirror));
  EXPECT_FALSE(displays->virtualDisplay());
  EXPECT_FALSE(session->shapedDisplayID());
  EXPECT_EQ(session->appliedMode(), ScreenMode::mirror);
  EXPECT_EQ(log,
            (std::vector<std::string>{"stopPointer", "removeObservers", "closePreview", "unmute"}));
  ASSERT_EQ(output->streamInfos().size(), 2u);
  // 2560 x 1440 points on a 5120-pixel mode: capped at 2560 pixels wide.
  EXPECT_EQ(output->streamInfos()[1], (StreamInfo{2560, 1440, 2560, 1440, 60, false}));
  EXPECT_EQ(capture->runningConfig()->displayID, 1u);
  EXPECT_TRUE(output->notices().empty());
  EXPECT_EQ(targets.back().first, 1u);
}

// Without a mode the pixel width is worked out from the scale: 1920 * 2 = 3840, capped at 2560,
// and the height becomes 2560 * 1080 / 1920 = 1440. The point size stays 1920 x 1080.
TEST_F(ScreenSessionTest, MainDisplayWithoutReadableModeUsesItsScale) {
  displays->setDisplays({{1, Rect{0, 0, 1920, 1080}, std::nullopt}});
  apply(config(ScreenMode::mirror));
  ASSERT_EQ(output->streamInfos().size(), 1u);
  EXPECT_EQ(output->streamInfos()[0], (StreamInfo{2560, 1440, 1920, 1080, 60, false}));
}

// When the virtual display can't be created, the phone still gets a picture, that of the main
// screen. The notice goes first, so the phone knows the reason before the stream is announced.
TEST_F(ScreenSessionTest, NoShapedDisplayFallsBackToMainWithNotice) {
  displays->failCreate(true);
  apply(config(ScreenMode::onlyThisScreen));
  EXPECT_EQ(output->types(),
            (std::vector<MessageType>{MessageType::notice, MessageType::streamInfo}));
  ASSERT_EQ(output->notices().size(), 1u);
  EXPECT_EQ(output->notices()[0],
            (Notice{NoticeKind::shapedDisplayUnavailable, kMainScreenNotice}));
  EXPECT_FALSE(output->streamInfos()[0].isShapedDisplay);
  // Nothing else changes: no arrangement, no pointer sharing.
  EXPECT_TRUE(arrangerCalls().empty());
  EXPECT_TRUE(log.empty());
  // The requested mode was not put in place, so none is reported as applied, even though a stream
  // is running.
  EXPECT_FALSE(session->appliedMode());
}

TEST_F(ScreenSessionTest, OnlyThisScreenArrangesAndLeavingRestores) {
  apply(config(ScreenMode::onlyThisScreen));
  const std::string d = id(displays->virtualDisplay()->id);
  // The order is part of the check: the display becomes the main one, then the windows are
  // gathered on it, and the curtains come last.
  EXPECT_EQ(arrangerCalls(), (std::vector<std::string>{"makeMainDisplay " + d, "gatherWindows " + d,
                                                       "showCurtains " + d}));
  EXPECT_EQ(log, (std::vector<std::string>{"stopPointer", "installObservers " + d, "unmute"}));

  arranger->calls.clear();
  log.clear();
  apply(config(ScreenMode::beside));
  // On leaving, the curtains go first, then the display origins are restored, and the windows
  // after them. This is not the exact reverse of the setup.
  EXPECT_EQ(arrangerCalls(),
            (std::vector<std::string>{"removeCurtains", "restoreOrigins", "restoreWindows"}));
  EXPECT_EQ(log, (std::vector<std::string>{"startPointer " + d, "unmute"}));  // observers stay
  EXPECT_EQ(displays->virtualDisplaysCreated(), 1);  // the same display is kept
  // Changing the mode starts a new stream although the display and its size are the same.
  EXPECT_EQ(output->streamInfos().size(), 2u);
}

// A repeated configuration is recognized and leaves the running stream alone: no second capture
// start and no second announcement. A change of the width alone is enough for a new stream.
TEST_F(ScreenSessionTest, SameConfigurationStartsOnce) {
  apply(config(ScreenMode::beside));
  apply(config(ScreenMode::beside));
  EXPECT_EQ(capture->configs().size(), 1u);
  EXPECT_EQ(output->streamInfos().size(), 1u);
  SessionConfig bigger = config(ScreenMode::beside);
  bigger.widthPoints = 430;
  apply(bigger);
  EXPECT_EQ(output->streamInfos().size(), 2u);
  EXPECT_EQ(output->streamInfos()[1].pointWidth, 430);
}

// Two rates are in play. The request for 120 is lowered to 60 for the display, and that is the
// rate announced to the phone; capture and encoder run at 30.
TEST_F(ScreenSessionTest, RemoteTransportCapturesAt30AndAnnouncesTheDisplayRate) {
  SessionConfig c = config(ScreenMode::beside);
  c.maxFramesPerSecond = 120;
  apply(c, /*remote=*/true);
  ASSERT_EQ(output->streamInfos().size(), 1u);
  EXPECT_EQ(output->streamInfos()[0].framesPerSecond, 60);
  EXPECT_EQ(displays->virtualDisplay()->settings[0].modes[0].refreshRate, 60);
  EXPECT_DOUBLE_EQ(capture->runningConfig()->minimumFrameInterval, 1.0 / 30);
  EXPECT_EQ(encoders->latest()->properties.expectedFrameRate, 30);
}

// Sound on the phone normally mutes the Mac, as in the first test; with silenceMac set to false
// the same configuration unmutes it.
TEST_F(ScreenSessionTest, SilenceSettingDecidesTheMute) {
  defaults->setBool("silenceMac", false);
  apply(config(ScreenMode::beside, true));
  EXPECT_EQ(log.back(), "unmute");
}

TEST_F(ScreenSessionTest, StartIsRetriedFifteenTimes150msApart) {
  capture->failStarts(14);
  serverQueue->async([this] { session->applyConfig(config(ScreenMode::beside), false); });
  sched.runUntilIdle();
  EXPECT_EQ(capture->startsAttempted(), 1);
  // The first attempt came at once. Thirteen intervals add thirteen more, which makes 14, all
  // failing; the 15th, at 2.1 s, succeeds. The stream is announced only after that success.
  sched.advance(0.15 * 13);
  EXPECT_EQ(capture->startsAttempted(), 14);
  EXPECT_TRUE(output->streamInfos().empty());
  sched.advance(0.15);
  EXPECT_EQ(capture->startsAttempted(), 15);
  EXPECT_EQ(output->streamInfos().size(), 1u);
  EXPECT_TRUE(output->notices().empty());
}

// After the last failed attempt the phone gets one notice, and its text depends on whether screen
// recording is permitted. The second row uses another mode, so it doesn't repeat the configuration
// before it.
TEST_F(ScreenSessionTest, FifteenthFailureSendsOneNoticeByPermission) {
  struct Case {
    bool permitted;
    Notice notice;
  } cases[] = {
      {true, {NoticeKind::info, "Your Mac couldn't start sharing its screen. Try reconnecting."}},
      {false,
       {NoticeKind::screenRecordingMissing,
        "Allow Screen Recording for Tavlio on your Mac, then reopen Tavlio there."}},
  };
  int starts = 0;
  for (const Case& c : cases) {
    output->messages.clear();
    host->setPermissions(true, c.permitted);
    capture->failStarts(1000);
    apply(c.permitted ? config(ScreenMode::beside) : config(ScreenMode::onlyThisScreen));
    // Fifteen attempts take 14 * 0.15 = 2.1 s. Waiting 10 s also shows that no sixteenth follows.
    sched.advance(10);
    // The attempts are counted over the life of the simulated capture, so the expected number
    // grows with each row.
    starts += 15;
    EXPECT_EQ(capture->startsAttempted(), starts);
    EXPECT_EQ(output->notices(), std::vector<Notice>{c.notice});
    EXPECT_TRUE(output->streamInfos().empty());
  }
}

// Both configurations are posted in one block, so the second arrives while the first is still
// retrying. It has to wait: if it overtook, the display would be removed under the start in
// progress.
TEST_F(ScreenSessionTest, ConfigurationsRunOneAfterAnother) {
  capture->failStarts(3);
  serverQueue->async([this] {
    session->applyConfig(config(ScreenMode::beside), false);
    session->applyConfig(config(ScreenMode::mirror), false);
  });
  sched.runUntilIdle();
  EXPECT_TRUE(displays->virtualDisplay());  // the mirror sequence has not started yet
  // Attempts fail at 0, 0.15 and 0.3 s and succeed at 0.45 s. Then the waiting mirror
  // configuration runs without further delay, so both streams are announced by now.
  sched.advance(0.15 * 3);
  ASSERT_EQ(output->streamInfos().size(), 2u);
  EXPECT_TRUE(output->streamInfos()[0].isShapedDisplay);
  EXPECT_FALSE(output->streamInfos()[1].isShapedDisplay);
  EXPECT_FALSE(displays->virtualDisplay());
}

TEST_F(ScreenSessionTest, EndOfSessionTearsDownInOrder) {
  apply(config(ScreenMode::onlyThisScreen, true));
  ASSERT_TRUE(capture->running());
  log.clear();
  arranger->calls.clear();
  endOfSession();
  // The flag is also false before the hook has run, so this check counts together with the
  // stopPointer entry expected in log below.
  EXPECT_FALSE(capturingAtStopPointer);  // the stream stops before the displays are touched
  EXPECT_FALSE(capture->running());
  EXPECT_FALSE(audio->running());
  EXPECT_EQ(log, (std::vector<std::string>{"stopPointer", "removeObservers", "closePreview"}));
  EXPECT_EQ(arrangerCalls(),
            (std::vector<std::string>{"removeCurtains", "restoreOrigins", "restoreWindows"}));
  EXPECT_FALSE(displays->virtualDisplay());
  EXPECT_FALSE(session->shapedDisplayID());
  EXPECT_FALSE(session->appliedMode());

  // The configuration was forgotten: the same one starts a new stream.
  apply(config(ScreenMode::onlyThisScreen, true));
  EXPECT_EQ(output->streamInfos().size(), 2u);
}

// The end is queued behind the start and not carried out in the middle of it. The third attempt
// succeeds at 0.3 s, so the stream is announced once and then stopped at once by the waiting end.
TEST_F(ScreenSessionTest, EndOfSessionWaitsForARunningStart) {
  capture->failStarts(2);
  bool ended = false;
  serverQueue->async([&] {
    session->applyConfig(config(ScreenMode::beside), false);
    session->endOfSession([&] { ended = true; });
  });
  sched.runUntilIdle();
  EXPECT_FALSE(ended);
  EXPECT_TRUE(displays->virtualDisplay());
  sched.advance(0.3);
  EXPECT_TRUE(ended);
  EXPECT_EQ(output->streamInfos().size(), 1u);
  EXPECT_FALSE(capture->running());
  EXPECT_FALSE(displays->virtualDisplay());
}

// Unlike endOfSession, this stops the capture but keeps the virtual display and the applied mode.
TEST_F(ScreenSessionTest, StopStreamerKeepsTheDisplaysForAResume) {
  apply(config(ScreenMode::beside));
  bool done = false;
  serverQueue->async([&] { session->stopStreamer([&] { done = true; }); });
  sched.runUntilIdle();
  EXPECT_TRUE(done);
  EXPECT_FALSE(capture->running());
  EXPECT_TRUE(displays->virtualDisplay());
  EXPECT_EQ(session->appliedMode(), ScreenMode::beside);
}

// A capture that stops with an error is started again by the session itself, with no new
// configuration from the phone. The phone gets a second, equal announcement.
TEST_F(ScreenSessionTest, LostCaptureStartsTheSameStreamAgainWhileTheSessionLasts) {
  apply(config(ScreenMode::beside));
  const auto first = capture->runningConfig();
  ASSERT_TRUE(first);
  ASSERT_EQ(output->streamInfos().size(), 1u);

  // The display connection broke: the same stream comes back, announced again.
  capture->stopWithError({-7, "The connection to the display was lost."});
  sched.runUntilIdle();
  EXPECT_EQ(capture->startsAttempted(), 2);
  ASSERT_TRUE(capture->runningConfig());
  EXPECT_EQ(capture->runningConfig()->displayID, first->displayID);
  EXPECT_EQ(capture->runningConfig()->width, first->width);
  ASSERT_EQ(output->streamInfos().size(), 2u);
  EXPECT_EQ(output->streamInfos()[1], output->streamInfos()[0]);

  // A restart that cannot get the display goes the way of any start: retries, then one notice.
  capture->failStarts(1000);
  capture->stopWithError({-7, "The connection to the display was lost."});
  sched.advance(10);
  // Two starts happened before: the first one and the restart. The lost capture then uses up a
  // full round of 15.
  EXPECT_EQ(capture->startsAttempted(), 2 + 15);
  EXPECT_EQ(
      output->notices(),
      (std::vector<Notice>{
          {NoticeKind::info, "Your Mac couldn't start sharing its screen. Try reconnecting."}}));

  // Once the session has ended a lost capture starts nothing.
  capture->failStarts(0);
  // A working stream is needed again before the end can be tested, and another mode makes sure
  // this is a new configuration.
  apply(config(ScreenMode::mirror));
  // Taken while the session is live, so that any start after its end would change the number.
  const int starts = capture->startsAttempted();
  endOfSession();
  capture->stopWithError({-7, "The connection to the display was lost."});
  sched.advance(10);
  EXPECT_EQ(capture->startsAttempted(), starts);
}

TEST_F(ScreenSessionTest, VideoReachesTheSessionWithBackPressure) {
  apply(config(ScreenMode::beside));
  output->messages.clear();
  output->skip = true;  // the first frame is a forced keyframe and goes anyway
  ASSERT_TRUE(capture->deliverFrame());
  sched.runUntilIdle();
  // The format goes ahead of the first keyframe, since the decoder needs its parameter sets before
  // it can use the frame.
  ASSERT_EQ(output->types(),
            (std::vector<MessageType>{MessageType::videoFormat, MessageType::videoFrame}));
  auto sets = decodeVideoFormat(output->messages[0].second);
  ASSERT_TRUE(sets);
  EXPECT_EQ(sets->sps, SimVideoEncoderFactory::fakeSps());
  auto frame = decodeVideoFrame(output->messages[1].second);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->keyframe);

  ASSERT_TRUE(capture->deliverFrame());
  sched.runUntilIdle();
  EXPECT_EQ(output->messages.size(), 2u);  // skipped
  output->skip = false;
  ASSERT_TRUE(capture->deliverFrame());
  sched.runUntilIdle();
  ASSERT_EQ(output->messages.size(), 3u);
  // Skipping a frame under back-pressure does not force a new keyframe: the next frame sent is an
  // ordinary one.
  EXPECT_FALSE(decodeVideoFrame(output->messages[2].second)->keyframe);
}

TEST_F(ScreenSessionTest, SoundReachesTheSession) {
  apply(config(ScreenMode::beside, true));
  output->messages.clear();
  ASSERT_TRUE(audio->push(makeFloatSample({0.5f, -0.5f}, 2)));
  sched.runUntilIdle();
  ASSERT_EQ(output->types(),
            (std::vector<MessageType>{MessageType::audioFormat, MessageType::audioChunk}));
  EXPECT_EQ(decodeRecord<AudioFormat>(output->messages[0].second), (AudioFormat{48000, 2}));
  // Samples are scaled by 32767 and cut toward zero: 0.5 gives 16383.5, which becomes 16383, and
  // -0.5 becomes -16383.
  EXPECT_EQ(decodeAudioChunk(output->messages[1].second), (std::vector<int16_t>{16383, -16383}));
}

TEST_F(ScreenSessionTest, CreateNeedsTheCaptureServices) {
  // The services are given by position: after the encoders, the six nulls stand for audio, images,
  // displays, arranger, defaults and host, followed by empty peers.
  ScreenSessionServices partial{serverQueue, mainQueue, captureQueue, audioQueue, capture, encoders,
                                nullptr,     nullptr,   nullptr,      nullptr,    nullptr, nullptr,
                                {}};
  EXPECT_FALSE(ScreenSession::create(partial));  // no displays
  partial.displays = displays;
  EXPECT_TRUE(ScreenSession::create(partial));  // sound, snapshots, arrangement are optional
  // The displays are set by now, so the refusal that follows is due to the missing encoders alone.
  partial.encoders = nullptr;
  EXPECT_FALSE(ScreenSession::create(partial));
}

TEST_F(ScreenSessionTest, HooksDoNothingOnceTheSessionIsGone) {
  apply(config(ScreenMode::beside));
  std::weak_ptr<ScreenSession> weak = session;
  auto& streamer = session->streamer();
  // Keeps the streamer alive past its session, so its hooks can still be called when there is
  // nothing behind them.
  auto keep = streamer.shared_from_this();
  session.reset();
  // The session is gone although the streamer lives on, so the streamer's hooks do not own it.
  EXPECT_TRUE(weak.expired());
  output->messages.clear();
  capture->deliverFrame();
  // Gives delayed work a full second to run as well, not just what is ready now.
  sched.advance(1.0);
  EXPECT_TRUE(output->messages.empty());
}

}  // namespace
}  // namespace tavlio
