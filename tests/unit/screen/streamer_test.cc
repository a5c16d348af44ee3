/*
 * Drives a whole ScreenStreamer through simulated capture, encoder and sound, and checks what
 * reaches its hooks and what it asks of the devices. A test starts the stream, delivers frames,
 * moves virtual time forward and then reads the recorded events, the encoder's frames or the
 * counters. Time matters throughout: refinement passes come 0.2 s apart, a bitrate window lasts a
 * second, and an encoder silent for over a second while holding work is replaced. Advancing the
 * clock therefore also runs refinement passes, which add encoder frames that the expected counts
 * include.
 */
#include <gtest/gtest.h>

#include "streamer_fixture.h"

namespace tavlio {
namespace {

using Spec = EncoderSpecification;

TEST_F(StreamerTest, StartConfiguresCaptureAndEncoder) {
  ASSERT_TRUE(start(settings720(PictureQuality::dataSaver, 60)).ok());
  ASSERT_EQ(capture->configs().size(), 1u);
  const CaptureConfig& c = capture->configs()[0];
  EXPECT_EQ(c.width, 1280);
  EXPECT_EQ(c.height, 720);
  EXPECT_DOUBLE_EQ(c.minimumFrameInterval, 1.0 / 30);  // dataSaver captures at 30
  EXPECT_EQ(c.queueDepth, 5);
  EXPECT_TRUE(c.showsCursor);

  auto enc = encoders->latest();
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->specification, Spec::lowLatencyHardware);
  EXPECT_TRUE(enc->prepared);
  EXPECT_EQ(enc->properties.profile, H264Profile::constrainedHigh);
  EXPECT_TRUE(enc->properties.realTime);
  EXPECT_FALSE(enc->properties.allowFrameReordering);
  EXPECT_EQ(enc->properties.expectedFrameRate, 30);
  // The keyframe distance is five seconds of frames at the capped rate: 30 x 5 = 150.
  EXPECT_EQ(enc->properties.maxKeyframeInterval, 150);
  EXPECT_DOUBLE_EQ(enc->properties.maxKeyframeIntervalDuration, 5);
  EXPECT_EQ(enc->properties.averageBitrate, 2'100'000);
  // The settings are kept as requested, with 60 and not the capped 30. The rebuild test below
  // depends on this.
  EXPECT_EQ(streamer->settings(), settings720(PictureQuality::dataSaver, 60));
  auto counters = streamer->counters();
  EXPECT_DOUBLE_EQ(counters.targetBitrate, 2'100'000);
  EXPECT_DOUBLE_EQ(counters.currentBitrate, 2'100'000);
  // The request stays pending until a frame is encoded, which makes the first frame a keyframe.
  EXPECT_TRUE(counters.forceKeyframe);
}

// The attempts go from low-latency hardware to plain hardware to no requirement. Only the first
// uses the constrained profile, so the profile has to change along with the specification.
TEST_F(StreamerTest, EncoderCreationFallsBackThroughThreeAttempts) {
  struct Case {
    std::vector<Spec> failing;
    std::optional<Spec> used;
    H264Profile profile;
  } cases[] = {
      {{}, Spec::lowLatencyHardware, H264Profile::constrainedHigh},
      {{Spec::lowLatencyHardware}, Spec::hardware, H264Profile::high},
      {{Spec::lowLatencyHardware, Spec::hardware}, Spec::none, H264Profile::high},
      {{Spec::lowLatencyHardware, Spec::hardware, Spec::none}, std::nullopt, H264Profile::high},
  };
  // Lowered before each use, so every failure has its own code. The last case gets -104, -105 and
  // -106, and only -106 may come back.
  int32_t status = -100;
  for (const Case& c : cases) {
    *encoders = SimVideoEncoderFactory();
    // The factory was just overwritten in place, which clears the previous case's failures while
    // the pointer stays the same.
    for (Spec s : c.failing)
      encoders->failCreate(s, --status);
    auto result = start(settings720());
    if (!c.used) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, StreamerError::Kind::encoderFailed);
      EXPECT_EQ(result.error().status, status);  // the last attempt's status
      // The case before left a stream running, so this also shows that a failed restart does not
      // leave the old one up.
      EXPECT_FALSE(capture->running());
      EXPECT_FALSE(streamer->settings());
      continue;
    }
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(encoders->latest()->specification, *c.used);
    EXPECT_EQ(encoders->latest()->properties.profile, c.profile);
  }
}

// A created encoder that fails to prepare moves on to the next attempt just as a failed creation
// does. Each one already created must be invalidated, or it would be left behind unused.
TEST_F(StreamerTest, EncoderThatCannotBePreparedCountsAsFailedAttempt) {
  encoders->failPrepare(-12911);
  auto result = start(settings720());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, StreamerError::Kind::encoderFailed);
  EXPECT_EQ(result.error().status, -12911);
  EXPECT_EQ(encoders->createAttempts(), 3);
  for (const auto& e : encoders->encoders())
    EXPECT_TRUE(e->invalidated);
}

TEST_F(StreamerTest, StartFailures) {
  capture->setDisplays({7});
  auto r = start(settings720());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, StreamerError::Kind::displayNotFound);
  // The display is looked up before an encoder is made, so a missing display costs no creation
  // attempt.
  EXPECT_EQ(encoders->createAttempts(), 0);

  // Display 1 is back, so the next failure can come only from the listing.
  capture->setDisplays({1});
  capture->failListing(CaptureError{-3801, "no content"});
  r = start(settings720());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, StreamerError::Kind::captureFailed);
  EXPECT_EQ(r.error().message, "no content");

  capture->failListing(std::nullopt);
  capture->failStarts(1);
  r = start(settings720());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, StreamerError::Kind::captureFailed);
  // A failed start leaves no settings and no running capture, so no frame can be delivered.
  EXPECT_FALSE(streamer->settings());
  EXPECT_FALSE(capture->deliverFrame());

  capture->failAddOutput(true);
  EXPECT_FALSE(start(settings720()).ok());
}

TEST_F(StreamerTest, PictureGoesOutWhenSoundCannotBeCaptured) {
  StreamSettings s = settings720();
  s.captureAudio = true;
  // The first pass fails when the sound capture is made, the second when it is started. Both must
  // leave the picture running.
  for (bool failMake : {true, false}) {
    audio->failMake(failMake);
    audio->failStart(!failMake);
    ASSERT_TRUE(start(s).ok());
    EXPECT_TRUE(capture->running());
    EXPECT_FALSE(audio->running());
    // captureAudio stays true in the stored settings although no sound is running, so settings()
    // tells what was asked for, not what was achieved.
    EXPECT_EQ(streamer->settings(), s);
    // Frames from the first pass would otherwise be counted in the second.
    frames.clear();
    frame();
    EXPECT_EQ(frames.size(), 1u);
  }
  // And a streamer built without sound capture at all.
  auto silent = std::make_shared<ScreenStreamer>(ScreenStreamerServices{
      captureQueue, audioQueue, mainQueue, capture, encoders, nullptr, images});
  std::optional<bool> ok;
  silent->start(s, [&](Result<void, StreamerError> r) { ok = r.ok(); });
  sched.runUntilIdle();
  EXPECT_EQ(ok, true);
}

TEST_F(StreamerTest, FirstFrameIsForcedKeyframeWithFormatFirst) {
  ASSERT_TRUE(start(settings720()).ok());
  skip = true;  // the forced keyframe is not skippable
  frame();
  EXPECT_EQ(skipQuestions, 0);
  ASSERT_EQ(events, (std::vector<std::string>{"format", "key"}));
  EXPECT_EQ(formats[0].first, SimVideoEncoderFactory::fakeSps());
  EXPECT_EQ(formats[0].second, SimVideoEncoderFactory::fakePps());
  EXPECT_TRUE(encoders->latest()->frames[0].forceKeyframe);
  EXPECT_EQ(previews, 1);

  frame();  // now back-pressure applies
  EXPECT_EQ(skipQuestions, 1);
  EXPECT_EQ(frames.size(), 1u);
  EXPECT_EQ(streamer->counters().skippedThisWindow, 1);
  EXPECT_EQ(previews, 2);  // the preview sees skipped frames too

  // A delta is enough after a skip: the skipped picture never entered the encoder, so no later
  // frame refers to it.
  skip = false;
  frame();
  EXPECT_EQ(events.back(), "delta");
  EXPECT_FALSE(encoders->latest()->frames.back().forceKeyframe);
}

TEST_F(StreamerTest, FramesThatAreNotCompleteAreDropped) {
  ASSERT_TRUE(start(settings720()).ok());
  for (FrameStatus s : {FrameStatus::idle, FrameStatus::blank, FrameStatus::suspended,
                        FrameStatus::started, FrameStatus::stopped}) {
    // The capture does hand these over, as the true result shows; it is the streamer that drops
    // them, before preview, encoder and snapshot.
    ASSERT_TRUE(capture->deliverFrame(s));
    sched.runUntilIdle();
  }
  EXPECT_EQ(previews, 0);
  EXPECT_TRUE(encoders->latest()->frames.empty());
  EXPECT_FALSE(streamer->pngSnapshot());
}

TEST_F(StreamerTest, RequestKeyframeForcesTheNextFrame) {
  ASSERT_TRUE(start(settings720()).ok());
  // The first frame uses up the keyframe forced by start, so the keyframe seen later can come only
  // from the request.
  frame();
  frame();
  skip = true;
  streamer->requestKeyframe();
  sched.runUntilIdle();
  // With skip on, an ordinary frame would ask and be dropped. An unchanged count shows that the
  // forced one passes without asking.
  const int asked = skipQuestions;
  frame();
  EXPECT_EQ(skipQuestions, asked);
  EXPECT_TRUE(encoders->latest()->frames.back().forceKeyframe);
  EXPECT_EQ(events.back(), "key");
}

// Adds the step that bitrate tests repeat. Call start and then frame before the first window, so
// that time is measured from a handled frame.
class BitrateTest : public StreamerTest {
 protected:
  // One adaptation window: `skips` skipped frames, then a frame a second later that closes it.
  void window(int skips) {
    skip = true;
    for (int i = 0; i < skips; ++i)
      frame();
    // Switched off before the closing frame so that it is not skipped as well: window(3) must stay
    // at three skips, as a fourth lowers the rate.
    skip = false;
    sched.advance(1.0);
    frame();
  }
  double current() { return streamer->counters().currentBitrate; }
};

// Traced from 6 M: four skips give 4.2 M, three hold it, and a clean window gives 4.2 M x 1.12 =
// 4.704 M. Five more clean windows reach the target with the third and stay there.
TEST_F(BitrateTest, SkipsLowerAndCleanWindowsRaiseUpToTarget) {
  ASSERT_TRUE(start(settings720()).ok());  // target 6 M
  frame();
  window(4);
  EXPECT_DOUBLE_EQ(current(), 4'200'000);
  window(3);
  EXPECT_DOUBLE_EQ(current(), 4'200'000);
  window(0);
  EXPECT_DOUBLE_EQ(current(), 4'704'000);
  for (int i = 0; i < 5; ++i)
    window(0);
  EXPECT_DOUBLE_EQ(current(), 6'000'000);
  // Windows that leave the rate unchanged send nothing, and the encoder gets whole numbers:
  // 5,900,697.6 arrives as 5,900,697.
  EXPECT_EQ(encoders->latest()->bitrateChanges,
            (std::vector<int64_t>{4'200'000, 4'704'000, 5'268'480, 5'900'697, 6'000'000}));
}

TEST_F(BitrateTest, WindowShorterThanASecondChangesNothing) {
  ASSERT_TRUE(start(settings720()).ok());
  frame();
  skip = true;
  // Six skips would be enough to lower the rate, so only the short time prevents it. The count
  // staying at 6 shows that the window is still open and loses nothing.
  for (int i = 0; i < 6; ++i)
    frame();
  skip = false;
  sched.advance(0.9);
  frame();
  EXPECT_DOUBLE_EQ(current(), 6'000'000);
  EXPECT_EQ(streamer->counters().skippedThisWindow, 6);
}

TEST_F(BitrateTest, SmallChangeUpdatesCurrentButNotTheEncoder) {
  ASSERT_TRUE(start(settings720(PictureQuality::dataSaver)).ok());  // target 2.1 M
  frame();
  window(4);  // 1.47 M
  for (int i = 0; i < 3; ++i)
    window(0);  // 1.6464, 1.8440, 2.0653 M
  // The last rise in the test above and the one here are both about 1.7 percent, yet 99,302 was
  // sent there and 34,756 is not sent here. The threshold therefore cannot be a plain percentage.
  const size_t sent = encoders->latest()->bitrateChanges.size();
  window(0);  // 2.1 M: 34,700 more, below the threshold
  EXPECT_DOUBLE_EQ(current(), 2'100'000);
  EXPECT_EQ(encoders->latest()->bitrateChanges.size(), sent);
}

TEST_F(BitrateTest, FloorsPerQuality) {
  for (auto [quality, floor] : {std::pair{PictureQuality::automatic, 1'500'000.0},
                                std::pair{PictureQuality::dataSaver, 300'000.0}}) {
    ASSERT_TRUE(start(settings720(quality)).ok());
    frame();
    // Twelve windows are more than needed: automatic meets its floor in the fourth (6 M x 0.7^4 =
    // 1.44 M), data saver in the sixth (2.1 M x 0.7^6 = 0.247 M). The second round also shows that
    // a new start resets the rate.
    for (int i = 0; i < 12; ++i)
      window(5);
    EXPECT_DOUBLE_EQ(current(), floor) << int(quality);
  }
}

TEST_F(StreamerTest, StuckEncoderIsRebuiltWithCurrentBitrateAndStoredRate) {
  encoders->setOutput(SimVideoEncoderFactory::Output::stalled);
  ASSERT_TRUE(start(settings720(PictureQuality::dataSaver, 60)).ok());
  frame();
  // Kept because latest() will return the replacement after the rebuild.
  auto first = encoders->latest();
  sched.advance(0.9);  // three refinement passes, all stuck
  EXPECT_EQ(first->frames.size(), 4u);
  EXPECT_EQ(streamer->counters().encodesInFlight, 4);
  frame();  // 0.9 s after the last output: not yet
  EXPECT_EQ(encoders->encoders().size(), 1u);

  // The check for a stuck encoder is made when a frame arrives, so passing the one-second limit
  // needs a frame after it to cause the rebuild.
  sched.advance(0.2);
  frame();  // 1.1 s: rebuilt
  ASSERT_EQ(encoders->encoders().size(), 2u);
  EXPECT_TRUE(first->invalidated);
  auto rebuilt = encoders->latest();
  EXPECT_EQ(rebuilt->properties.expectedFrameRate, 60);  // the stored rate, not the capped 30
  EXPECT_EQ(rebuilt->properties.maxKeyframeInterval, 300);
  EXPECT_EQ(rebuilt->properties.averageBitrate, 2'100'000);
  ASSERT_EQ(rebuilt->frames.size(), 1u);
  EXPECT_TRUE(rebuilt->frames[0].forceKeyframe);
  // Encodes lost in the old encoder no longer count; only the frame just submitted does. The new
  // encoder starts with a keyframe because it has no earlier pictures to refer to.
  EXPECT_EQ(streamer->counters().encodesInFlight, 1);
}

// There is room for two frames, one encoding and one waiting. The streamer reports this back to
// the capture, which then does not grab a picture that would only be replaced.
TEST_F(StreamerTest, FramesTheEncoderCannotTakeNextAreNotGrabbed) {
  encoders->setOutput(SimVideoEncoderFactory::Output::stalled);
  ASSERT_TRUE(start(settings720()).ok());
  EXPECT_EQ(capture->readyForFrame(), true);
  frame();  // encoding
  EXPECT_EQ(capture->readyForFrame(), true);
  frame();  // waiting for the encoder: a third would only replace it
  EXPECT_EQ(streamer->counters().encodesInFlight, 2);
  EXPECT_EQ(capture->readyForFrame(), false);

  // Output makes room, and the capture hears of it.
  const int wanted = capture->framesWanted();
  encoders->releaseHeld();
  sched.runUntilIdle();
  EXPECT_EQ(streamer->counters().encodesInFlight, 0);
  EXPECT_EQ(capture->readyForFrame(), true);
  // Besides answering when asked, the streamer must tell the capture that room has appeared, or
  // the capture would not know when to ask again.
  EXPECT_GT(capture->framesWanted(), wanted);

  // An encoder that stops answering does not hold frames back for ever: once it counts as
  // stuck the next frame is taken, and rebuilds it.
  frame();
  frame();
  EXPECT_EQ(capture->readyForFrame(), false);
  sched.advance(1.1);
  // Both encodes are still outstanding here. Answering no would block the very frame that triggers
  // the rebuild.
  EXPECT_EQ(capture->readyForFrame(), true);
  frame();
  EXPECT_EQ(encoders->encoders().size(), 2u);
}

// While a frame is encoded, the next is grabbed only so late that it is ready as the encoder
// comes free: grabbed at once it would wait there and reach the phone older.
TEST_F(StreamerTest, TheFrameAfterTheOneEncodingIsTakenJustInTime) {
  // Output is held until released, so the test sets the encoding time exactly by advancing the
  // clock first.
  encoders->setOutput(SimVideoEncoderFactory::Output::stalled);
  ASSERT_TRUE(start(settings720()).ok());
  // One frame measured: granted, its picture 4 ms later, encoded in 20 ms.
  auto cycle = [&] {
    // Asking is part of the measurement: the capture time runs from this grant to the arrival of
    // the picture, 4 ms later.
    ASSERT_EQ(capture->readyForFrame(), true);
    sched.advance(0.004);
    frame();
    sched.advance(0.020);
    encoders->releaseHeld();
    sched.runUntilIdle();
  };
  cycle();
  ASSERT_EQ(capture->readyForFrame(), true);  // the encoder is idle
  sched.advance(0.004);
  frame();
  // 20 ms of encoding left; the capture takes 4 ms, and is given twice its deviation (2 ms
  // after the first picture, 1.6 ms after this one) and a millisecond more: the next frame is
  // taken 20 - 4 - 3.2 - 1 = 11.8 ms on, and the capture is told then.
  const int wanted = capture->framesWanted();
  // The deviation starts at half the first capture time, 4 / 2 = 2 ms. The second picture takes
  // exactly as long, which shrinks it by a fifth to 1.6 ms, and twice that is the 3.2 ms used.
  EXPECT_EQ(capture->readyForFrame(), false);
  // The two steps end at 11.7 and 11.9 ms, on either side of the expected 11.8 ms. The capture
  // must be told once, and not early.
  sched.advance(0.0117);
  EXPECT_EQ(capture->framesWanted(), wanted);
  EXPECT_EQ(capture->readyForFrame(), false);
  sched.advance(0.0002);
  EXPECT_EQ(capture->framesWanted(), wanted + 1);
  EXPECT_EQ(capture->readyForFrame(), true);
  // Before any encode was timed, and with the encoder idle, nothing waits.
  encoders->releaseHeld();
  sched.runUntilIdle();
  EXPECT_EQ(capture->readyForFrame(), true);
}

TEST_F(StreamerTest, EncoderThatAnswersIsNotRebuilt) {
  ASSERT_TRUE(start(settings720()).ok());
  // Refinement passes at 0.2, 0.4 and 0.6 s are answered too, so the last output is 0.9 s old when
  // the next frame comes, and no encode is outstanding.
  for (int i = 0; i < 5; ++i) {
    frame();
    sched.advance(1.5);
  }
  EXPECT_EQ(encoders->encoders().size(), 1u);
  EXPECT_EQ(streamer->counters().encodesInFlight, 0);
}

TEST_F(StreamerTest, FailedRebuildDropsFramesUntilNextStart) {
  encoders->setOutput(SimVideoEncoderFactory::Output::stalled);
  ASSERT_TRUE(start(settings720()).ok());
  frame();
  // Set only after start has its encoder, so that just the rebuild fails, in all three attempts.
  for (Spec s : {Spec::lowLatencyHardware, Spec::hardware, Spec::none})
    encoders->failCreate(s, -12900);
  sched.advance(1.5);
  frame();
  EXPECT_FALSE(streamer->counters().hasEncoder);
  const size_t before = frames.size();
  // Without an encoder, frames are dropped and no new encoder appears. Advancing the clock shows
  // that refinement does not bring one back either.
  frame();
  sched.advance(1.0);
  EXPECT_EQ(frames.size(), before);
  EXPECT_EQ(encoders->encoders().size(), 1u);

  for (Spec s : {Spec::lowLatencyHardware, Spec::hardware, Spec::none})
    encoders->allowCreate(s);
  encoders->setOutput(SimVideoEncoderFactory::Output::immediate);
  // Only a new start creates an encoder again, and its first frame is a keyframe as usual.
  ASSERT_TRUE(start(settings720()).ok());
  frame();
  EXPECT_EQ(events.back(), "key");
}

TEST_F(StreamerTest, FailedOutputsAndSubmissionsCorrectTheInFlightCount) {
  encoders->setOutput(SimVideoEncoderFactory::Output::failing);
  ASSERT_TRUE(start(settings720()).ok());
  // The encoder answers with a failure: no frame goes out, but the encode has ended and must leave
  // the count.
  frame();
  EXPECT_TRUE(frames.empty());
  EXPECT_EQ(streamer->counters().encodesInFlight, 0);
  // A refused submission never produces output, so the count has to be corrected at once. Left
  // behind, it would take up one of the two places for frames in flight.
  encoders->failSubmit(-12902);
  frame();
  EXPECT_EQ(streamer->counters().encodesInFlight, 0);
}

TEST_F(StreamerTest, RefinementReencodesAStillPictureThreeTimes) {
  ASSERT_TRUE(start(settings720()).ok());
  frame();
  auto enc = encoders->latest();
  // Just short of the first pass at 0.2 s.
  sched.advance(0.19);
  EXPECT_EQ(enc->frames.size(), 1u);
  // Long enough for many more passes, so four frames in total show the limit of three per picture.
  sched.advance(5.0);
  ASSERT_EQ(enc->frames.size(), 4u);
  // The picture repeats but its time must still move forward with each pass.
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(enc->frames[i].buffer, enc->frames[0].buffer);  // the same buffer, not a copy
    EXPECT_GT(enc->frames[i].presentationTime, enc->frames[i - 1].presentationTime);
  }
  EXPECT_EQ(streamer->counters().refinePasses, 3);
}

TEST_F(StreamerTest, NewFrameRestartsRefinement) {
  ASSERT_TRUE(start(settings720()).ok());
  frame();
  sched.advance(0.3);  // one pass for the first picture
  frame();
  sched.advance(5.0);
  // Two captured frames, one pass for the first picture and three for the second. Had the first
  // picture's two remaining passes survived, there would be eight.
  EXPECT_EQ(encoders->latest()->frames.size(), 2u + 1u + 3u);
}

TEST_F(StreamerTest, BackPressurePostponesRefinementWithinTwentyChecks) {
  ASSERT_TRUE(start(settings720()).ok());
  frame();
  skip = true;
  // Checks come every 0.2 s, so 3.61 s covers exactly 18. A postponed check uses up one of the
  // twenty but none of the three passes.
  sched.advance(0.2 * 18 + 0.01);  // 18 checks postponed
  EXPECT_EQ(encoders->latest()->frames.size(), 1u);
  skip = false;
  sched.advance(10.0);  // only checks 19 and 20 remain
  // The first frame plus passes at checks 19 and 20. The third pass is never made because the
  // checks run out.
  EXPECT_EQ(encoders->latest()->frames.size(), 3u);
}

TEST_F(StreamerTest, PendingKeyframeRequestMakesRefinementAKeyframe) {
  ASSERT_TRUE(start(settings720()).ok());
  frame();
  streamer->requestKeyframe();
  // No new picture arrives, so the first pass at 0.2 s has to carry the requested keyframe; a
  // still screen would otherwise leave the request waiting.
  sched.advance(0.25);
  EXPECT_TRUE(encoders->latest()->frames.back().forceKeyframe);
}

TEST_F(StreamerTest, SoundIsAnnouncedOncePerStartAndConverted) {
  StreamSettings s = settings720();
  s.captureAudio = true;
  ASSERT_TRUE(start(s).ok());
  ASSERT_TRUE(audio->runningConfig());
  EXPECT_EQ(audio->runningConfig()->sampleRate, 48000);
  EXPECT_EQ(audio->runningConfig()->channelCount, 2);
  EXPECT_TRUE(audio->runningConfig()->excludesCurrentProcessAudio);

  AudioSample wrong = makeFloatSample({0.5f, 0.5f}, 2);
  wrong.description.isFloat = false;
  // Pushed first to show that a sample which cannot be converted neither announces a format nor
  // produces a chunk.
  ASSERT_TRUE(audio->push(wrong));
  ASSERT_TRUE(audio->push(makeFloatSample({0.5f}, 1, 44100)));
  ASSERT_TRUE(audio->push(makeFloatSample({-1.0f, 1.0f}, 2, 44100)));
  sched.runUntilIdle();
  ASSERT_EQ(audioFormats.size(), 1u);
  // The rate comes from the first usable sample, not from the 48000 asked for. The channel count
  // is 2 although that sample is mono, because conversion has already filled both sides.
  EXPECT_EQ(audioFormats[0], (AudioFormat{44100, 2}));
  ASSERT_EQ(audioChunks.size(), 2u);
  EXPECT_EQ(audioChunks[0], (std::vector<int16_t>{16383, 16383}));
  EXPECT_EQ(audioChunks[1], (std::vector<int16_t>{-32767, 32767}));

  // The vector is not cleared, so a size of 2 means one further announcement for the new start.
  ASSERT_TRUE(start(s).ok());
  ASSERT_TRUE(audio->push(makeFloatSample({0.0f, 0.0f}, 2)));
  sched.runUntilIdle();
  EXPECT_EQ(audioFormats.size(), 2u);
}

TEST_F(StreamerTest, NoSoundUnlessAsked) {
  ASSERT_TRUE(start(settings720()).ok());
  EXPECT_FALSE(audio->running());
}

TEST_F(StreamerTest, SnapshotIsTheNewestCompleteFrame) {
  EXPECT_FALSE(streamer->pngSnapshot());
  ASSERT_TRUE(start(settings720()).ok());
  // Starting alone gives no snapshot; a complete frame has to arrive first.
  EXPECT_FALSE(streamer->pngSnapshot());
  frame();
  frame();
  auto png = streamer->pngSnapshot();
  ASSERT_TRUE(png);
  // The simulated image is 8 bytes, then width and height in 4 bytes each, then a one-byte marker:
  // 8 + 4 + 4 + 1 = 17.
  ASSERT_EQ(png->size(), 17u);
  EXPECT_EQ(readU32BE(png->data() + 8), 1280u);
  EXPECT_EQ(readU32BE(png->data() + 12), 720u);
  EXPECT_EQ((*png)[16], 1);  // the second frame's marker
  // The frame is still held, so the empty result comes from the failed image encoding alone.
  images->setFail(true);
  EXPECT_FALSE(streamer->pngSnapshot());
}

TEST_F(StreamerTest, StopEndsCaptureAndDropsEncoder) {
  ASSERT_TRUE(start(settings720()).ok());
  frame();
  stop();
  EXPECT_FALSE(capture->running());
  EXPECT_EQ(capture->stopsRequested(), 1);
  EXPECT_TRUE(encoders->latest()->invalidated);
  EXPECT_FALSE(streamer->settings());
  EXPECT_FALSE(streamer->counters().hasEncoder);
  sched.advance(2.0);  // pending refinements find no encoder
  // Still the one captured frame: none of its three refinement passes reached the encoder.
  EXPECT_EQ(encoders->latest()->frames.size(), 1u);
  stop();  // stopping twice is harmless
}

TEST_F(StreamerTest, RestartPassesThroughStopAndBeginsWithNewFormat) {
  ASSERT_TRUE(start(settings720()).ok());
  frame();
  frame();
  StreamSettings bigger{1, 1920, 1080, 60, PictureQuality::automatic, false};
  ASSERT_TRUE(start(bigger).ok());
  // The test never calls stop itself, so this one came from the second start, which ends the
  // running stream before setting up the new one.
  EXPECT_EQ(capture->stopsRequested(), 1);
  EXPECT_TRUE(encoders->encoders()[0]->invalidated);
  // Removes the first stream's events, so that the format seen next belongs to the new encoder.
  events.clear();
  frame();
  EXPECT_EQ(events, (std::vector<std::string>{"format", "key"}));
  EXPECT_EQ(capture->runningConfig()->width, 1920);
}

TEST_F(StreamerTest, CaptureStopWithErrorReachesOnlyTheHook) {
  std::vector<std::string> errors;
  streamer->onStopped = [&](CaptureError e) { errors.push_back(e.message); };
  ASSERT_TRUE(start(settings720()).ok());
  // The error is expected in the hook without running the scheduler in between.
  capture->stopWithError({-1, "display gone"});
  EXPECT_EQ(errors, (std::vector<std::string>{"display gone"}));
  // The streamer does not stop itself: its settings remain, and ending or restarting the stream is
  // left to whoever set the hook.
  EXPECT_TRUE(streamer->settings());
}

}  // namespace
}  // namespace tavlio
