#include "platform/linux/ffmpeg/encoder_tuning.h"

#include <gtest/gtest.h>

#include <string>

namespace tavlio {
namespace {

TEST(SoftwareEncoderTuning, PresetAndThreadsFollowSizeRateAndCores) {
  struct Case {
    int width, height, fps, cores;
    std::string preset;
    int threads;
  };
  const Case cases[] = {
      {1920, 1080, 30, 8, "ultrafast", 4},  // the pixel rate where ultrafast starts
      {1920, 1080, 60, 16, "ultrafast", 4}, {1920, 1080, 29, 8, "superfast", 4},  // just below it
      {1280, 720, 60, 8, "superfast", 2},  // 55 Mpixel/s < 62 Mpixel/s
      {1280, 720, 30, 2, "ultrafast", 2},  // two cores: ultrafast, both used
      {1280, 720, 30, 1, "ultrafast", 1},   {1920, 1080, 60, 2, "ultrafast", 2},
      {1920, 1080, 30, 4, "ultrafast", 3},  // one core kept for capture
      {3840, 2160, 30, 32, "ultrafast", 8}, {3840, 2160, 30, 6, "ultrafast", 5},
      {640, 360, 30, 8, "superfast", 1},     // too few rows to split
      {1179, 2556, 60, 12, "ultrafast", 8},  // a tall phone-shaped display
      {0, 0, 0, 0, "ultrafast", 1},          // nonsense in: still a usable answer
  };
  for (const Case& c : cases) {
    const SoftwareEncoderTuning t = softwareEncoderTuning(c.width, c.height, c.fps, c.cores);
    EXPECT_EQ(std::string(t.preset), c.preset)
        << c.width << "x" << c.height << "@" << c.fps << " on " << c.cores;
    EXPECT_EQ(t.threads, c.threads)
        << c.width << "x" << c.height << "@" << c.fps << " on " << c.cores;
  }
}

TEST(SoftwareEncoderTuning, RateBufferHoldsOneAndAHalfFrames) {
  struct Case {
    int64_t bitrate;
    int fps;
    int64_t bits;
  };
  const Case cases[] = {
      {8'000'000, 60, 133'333},
      {8'000'000, 30, 266'666},
      {6'000'000, 30, 200'000},
      {50'000'000, 1, 50'000'000},
      {6'000'000, 0, 6'000'000},           // a zero rate counts as one frame per second
      {4'000'000'000'000, 1, 2147483647},  // bounded to what libavcodec's field holds
      {0, 30, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vbvBufferBits(c.bitrate, c.fps), c.bits) << c.bitrate << " at " << c.fps;
}

TEST(SoftwareEncoderTuning, UsableCoresIsPositive) {
  EXPECT_GE(usableCores(), 1);
}

}  // namespace
}  // namespace tavlio
