/*
 * Pins the arithmetic behind the stream to literal numbers: frame rate cap, starting bitrate,
 * adaptation to skipped frames, and conversion of float sound to 16-bit stereo. The tests call
 * free functions directly, so no scheduler or streamer is involved; makeFloatSample supplies the
 * sound input. The streamer tests rely on the same figures, so a changed constant has to be
 * followed there too.
 */
#include "screen/stream_math.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/sim/screen/sim_audio_capture.h"

namespace tavlio {
namespace {

// The cap is a minimum, not a fixed rate: data saver turns 60 into 30 but leaves 24 alone.
TEST(StreamMath, EffectiveFrameRateCapsOnlyDataSaver) {
  EXPECT_EQ(effectiveFrameRate(60, PictureQuality::dataSaver), 30);
  EXPECT_EQ(effectiveFrameRate(24, PictureQuality::dataSaver), 24);
  EXPECT_EQ(effectiveFrameRate(120, PictureQuality::automatic), 120);
  EXPECT_EQ(effectiveFrameRate(120, PictureQuality::sharper), 120);
}

// The quality factor applies after the clamp to 6 M and 35 M. Sharper is 6 M x 1.6 = 9.6 M and
// data saver 6 M x 0.35 = 2.1 M, which may lie below the floor. For the huge capture, 35 M x 1.6 =
// 56 M is cut to 50 M.
TEST(StreamMath, InitialBitrate) {
  struct Case {
    int fps, w, h;
    PictureQuality q;
    double expected;
  } cases[] = {
      // 1280 x 720 x 30 x 0.08 = 2.2 M: below the 6 M floor.
      {30, 1280, 720, PictureQuality::automatic, 6'000'000},
      {30, 1280, 720, PictureQuality::sharper, 9'600'000},
      {30, 1280, 720, PictureQuality::dataSaver, 2'100'000},
      // 1920 x 1080 x 60 x 0.08 = 9,953,280: inside the range.
      {60, 1920, 1080, PictureQuality::automatic, 9'953'280},
      // Huge captures clamp at 35 M; sharper stops at 50 M.
      {120, 1888, 4096, PictureQuality::automatic, 35'000'000},
      {120, 1888, 4096, PictureQuality::sharper, 50'000'000},
      {120, 1888, 4096, PictureQuality::dataSaver, 12'250'000},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(initialBitrate(c.fps, c.w, c.h, c.q), c.expected)
        << c.w << "x" << c.h << "@" << c.fps << " " << int(c.q);
}

TEST(StreamMath, AdaptedBitrateFollowsSkipsInTheWindow) {
  const double target = 6'000'000;
  // Four or more skips cost one step of 0.7 per window, so 40 skips lower no further than 4. The
  // floor then applies: 2 M x 0.7 = 1.4 M becomes 1.5 M.
  EXPECT_DOUBLE_EQ(adaptedBitrate(5'000'000, target, 4, 1'500'000), 3'500'000);
  EXPECT_DOUBLE_EQ(adaptedBitrate(5'000'000, target, 40, 1'500'000), 3'500'000);
  EXPECT_DOUBLE_EQ(adaptedBitrate(2'000'000, target, 4, 1'500'000), 1'500'000);
  EXPECT_DOUBLE_EQ(adaptedBitrate(400'000, target, 4, 300'000), 300'000);
  // One to three skips hold the rate, a dead band between lowering and raising.
  for (int k : {1, 2, 3})
    EXPECT_DOUBLE_EQ(adaptedBitrate(5'000'000, target, k, 1'500'000), 5'000'000) << k;
  // A window without skips raises by 1.12, and the target limits it: 5.9 M x 1.12 = 6.608 M
  // becomes 6 M.
  EXPECT_DOUBLE_EQ(adaptedBitrate(5'000'000, target, 0, 1'500'000), 5'600'000);
  EXPECT_DOUBLE_EQ(adaptedBitrate(5'900'000, target, 0, 1'500'000), target);
}

TEST(StreamMath, FloorDependsOnStoredQuality) {
  StreamSettings s;
  s.quality = PictureQuality::dataSaver;
  EXPECT_EQ(bitrateFloor(&s), 300'000);
  s.quality = PictureQuality::sharper;
  EXPECT_EQ(bitrateFloor(&s), 1'500'000);
  EXPECT_EQ(bitrateFloor(nullptr), 1'500'000);
}

// Input is clamped to -1..1, scaled by 32767 and truncated toward zero: 0.5 gives 16383.5, hence
// 16383. NaN needs its own case because converting it to an integer is undefined in C++.
TEST(StreamMath, FloatToInt16) {
  struct Case {
    float in;
    int16_t out;
  } cases[] = {{0.0f, 0},
               {1.0f, 32767},
               {1.5f, 32767},
               {-1.0f, -32767},
               {-3.0f, -32767},
               {0.5f, 16383},
               {-0.5f, -16383},
               {1e-6f, 0},
               {std::numeric_limits<float>::infinity(), 32767},
               {-std::numeric_limits<float>::infinity(), -32767},
               {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const Case& c : cases)
    EXPECT_EQ(floatToInt16(c.in), c.out) << c.in;
}

TEST(StreamMath, ConvertAudioLayouts) {
  struct Case {
    const char* name;
    AudioSample sample;
    std::vector<int16_t> expected;
  } cases[] = {
      {"stereo interleaved",
       makeFloatSample({0.5f, -0.5f, 1.0f, -1.0f}, 2),
       {16383, -16383, 32767, -32767}},
      {"mono fills both sides", makeFloatSample({0.5f, -1.0f}, 1), {16383, 16383, -32767, -32767}},
      {"four channels keep the first two",
       makeFloatSample({0.5f, -0.5f, 1.0f, 1.0f}, 4),
       {16383, -16383}},
      {"non-interleaved planes",
       makeFloatSample({0.5f, -0.5f, 1.0f, -1.0f}, 2, 48000, true),
       {16383, -16383, 32767, -32767}},
  };
  // Values are listed frame by frame even for the planar case, so both stereo layouts expect the
  // same output.
  for (const Case& c : cases) {
    auto out = convertAudio(c.sample);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(*out, c.expected) << c.name;
  }
}

TEST(StreamMath, ConvertAudioRejectsOtherFormatsAndShortBuffers) {
  AudioSample ints = makeFloatSample({0.5f, 0.5f}, 2);
  ints.description.isFloat = false;
  EXPECT_FALSE(convertAudio(ints));
  AudioSample halfFloats = makeFloatSample({0.5f, 0.5f}, 2);
  halfFloats.description.bitsPerChannel = 16;
  EXPECT_FALSE(convertAudio(halfFloats));

  // A frame count larger than the data reads zeros instead of past the buffer.
  AudioSample shortBuffer = makeFloatSample({0.5f, 0.5f}, 2);
  // Three frames of two channels give six output values, though only the first two have data
  // behind them.
  shortBuffer.frameCount = 3;
  auto out = convertAudio(shortBuffer);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (std::vector<int16_t>{16383, 16383, 0, 0, 0, 0}));

  // Channel k reads buffer min(k, count - 1); with no buffer at all the sound is silence.
  AudioSample onePlane = makeFloatSample({0.5f, -0.5f}, 2, 48000, true);
  // With one buffer left, channel 1 reads buffer min(1, 0) = 0, so the left value 0.5 fills both
  // sides.
  onePlane.buffers.pop_back();
  out = convertAudio(onePlane);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (std::vector<int16_t>{16383, 16383}));
  onePlane.buffers.clear();
  out = convertAudio(onePlane);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (std::vector<int16_t>{0, 0}));
}

}  // namespace
}  // namespace tavlio
