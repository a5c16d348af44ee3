// A ScreenStreamer on the simulated desktop environment's capture, encoder and sound, on virtual
// time.
#pragma once

#include <gtest/gtest.h>

#include "base/sim_scheduler.h"
#include "platform/sim/sim_desktop_environment.h"
#include "screen/screen_streamer.h"

namespace tavlio {

class StreamerTest : public testing::Test {
 protected:
  // The hooks are set before a test can call start, so the first format and keyframe are recorded
  // as well.
  StreamerTest() {
    streamer = std::make_shared<ScreenStreamer>(ScreenStreamerServices{
        captureQueue, audioQueue, mainQueue, desktop.screenCapture(),
        desktop.videoEncoders(nullptr), desktop.audioCapture(), desktop.imageEncoder()});
    streamer->onFormat = [this](Bytes sps, Bytes pps) {
      events.push_back("format");
      formats.emplace_back(sps, pps);
    };
    streamer->onFrame = [this](std::shared_ptr<const Bytes> data, bool keyframe) {
      events.push_back(keyframe ? "key" : "delta");
      frames.emplace_back(*data, keyframe);
    };
    streamer->onAudioFormat = [this](AudioFormat f) { audioFormats.push_back(f); };
    streamer->onAudio = [this](std::vector<int16_t> s) { audioChunks.push_back(std::move(s)); };
    streamer->onPreviewFrame = [this](PixelBufferRef) { previews += 1; };
    streamer->shouldSkipFrame = [this] {
      skipQuestions += 1;
      return skip;
    };
  }

  // Display 1 is the one requested, so a test that removes it from the list makes start fail.
  // Sound is off; tests that want it set captureAudio on the returned value.
  static StreamSettings settings720(PictureQuality q = PictureQuality::automatic, int fps = 30) {
    return StreamSettings{1, 1280, 720, fps, q, false};
  }

  // The result arrives through a callback, which runUntilIdle gives the chance to run before the
  // result is read.
  Result<void, StreamerError> start(StreamSettings s) {
    std::optional<Result<void, StreamerError>> result;
    streamer->start(s, [&](Result<void, StreamerError> r) { result = std::move(r); });
    sched.runUntilIdle();
    // EXPECT is used because ASSERT needs a function returning void. The check below then returns
    // an error instead of reading an empty optional.
    EXPECT_TRUE(result.has_value());
    if (!result)
      return unexpected(StreamerError{});
    return *result;
  }
  void stop() {
    bool done = false;
    streamer->stop([&] { done = true; });
    sched.runUntilIdle();
    EXPECT_TRUE(done);
  }
  // One complete captured frame, handled.
  void frame() {
    // ASSERT leaves only this helper, not the calling test. Delivery fails when no capture is
    // running.
    ASSERT_TRUE(capture->deliverFrame());
    sched.runUntilIdle();
  }

  SimScheduler sched;
  std::shared_ptr<SimQueue> captureQueue = sched.makeQueue("kestrow.capture");
  std::shared_ptr<SimQueue> audioQueue = sched.makeQueue("kestrow.audio");
  std::shared_ptr<SimQueue> mainQueue = sched.makeQueue("main");
  // The streamer's platform services; the names below are its knobs.
  SimDesktopEnvironment desktop;
  // These references alias the pointers inside desktop, so desktop must be declared first: members
  // are initialised in declaration order.
  std::shared_ptr<SimScreenCapture>& capture = desktop.capture;
  std::shared_ptr<SimVideoEncoderFactory>& encoders = desktop.encoders;
  std::shared_ptr<SimAudioCaptureFactory>& audio = desktop.audio;
  std::shared_ptr<SimImageEncoder>& images = desktop.images;
  std::shared_ptr<ScreenStreamer> streamer;

  // The order of formats and frames relative to each other is kept only here; the vectors below
  // hold their contents.
  std::vector<std::string> events;
  std::vector<std::pair<Bytes, Bytes>> formats;
  std::vector<std::pair<Bytes, bool>> frames;
  std::vector<AudioFormat> audioFormats;
  std::vector<std::vector<int16_t>> audioChunks;
  int previews = 0;
  // The answer given to shouldSkipFrame; skipQuestions counts how often the streamer asked, which
  // shows when it did not ask at all.
  bool skip = false;
  int skipQuestions = 0;
};

}  // namespace tavlio
