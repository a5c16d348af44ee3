/*
 * Checks the arithmetic that turns a phone's session configuration into a display size, refresh
 * rate and transport settings, and the main display's native width and bounds into a capture size.
 * The functions get plain values and share no state, so most tests are tables of inputs and
 * results. The rows cover the limits, rounding down to even numbers, and input that is zero,
 * negative or not finite.
 */
#include "screen/display_math.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tavlio {

// Has to stay in tavlio and out of the unnamed namespace: GoogleTest finds it by
// argument-dependent lookup, and failures then read like 944x2048.
void PrintTo(const PixelSize& s, std::ostream* os) {
  *os << s.width << "x" << s.height;
}

namespace {

SessionConfig phone(double w, double h, double density, int64_t fps = 60) {
  SessionConfig c;
  c.widthPoints = w;
  c.heightPoints = h;
  c.density = density;
  c.maxFramesPerSecond = fps;
  return c;
}

// Points times density gives pixels, then the limits apply. 393 x 852 at 3 is 1179 x 2556; scaling
// the longer side to 2048 makes the width 944.67, cut to the even 944.
TEST(DisplayMath, ShapedDisplaySize) {
  struct Case {
    double w, h, density;
    PixelSize expected;
  } cases[] = {
      {390, 844, 1, {390, 844}},
      {393, 852, 3, {944, 2048}},     // longer side capped at 2048
      {100, 100, 1, {320, 320}},      // at least 320
      {1600, 1600, 1, {1536, 1536}},  // area capped at 1536 x 1536
      {391, 845, 1, {390, 844}},      // even numbers
      {0, 0, 0, {320, 320}},
      {-500, 800, 2, {320, 1600}},  // nonsense from the phone gets the minimum
      {NAN, 800, 1, {320, 800}},
      {INFINITY, 800, 1, {320, 800}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shapedDisplaySize(phone(c.w, c.h, c.density)), c.expected)
        << c.w << "x" << c.h << "@" << c.density;
}

TEST(DisplayMath, RefreshRate) {
  EXPECT_EQ(shapedRefreshRate(phone(390, 844, 1, 60)), 60);
  EXPECT_EQ(shapedRefreshRate(phone(390, 844, 1, 61)), 120);
  EXPECT_EQ(shapedRefreshRate(phone(390, 844, 1, 120)), 120);
  EXPECT_EQ(shapedRefreshRate(phone(390, 844, 1, 0)), 60);
}

// Over a remote transport, automatic becomes dataSaver with at most 60 frames, so 30 stays 30. A
// quality the user chose, or a local transport, leaves both values alone.
TEST(DisplayMath, RemoteTransportSavesData) {
  struct Case {
    bool remote;
    PictureQuality in;
    int64_t fps;
    PictureQuality out;
    int64_t outFps;
  } cases[] = {
      {true, PictureQuality::automatic, 120, PictureQuality::dataSaver, 60},
      {true, PictureQuality::automatic, 30, PictureQuality::dataSaver, 30},
      {true, PictureQuality::sharper, 120, PictureQuality::sharper, 120},
      {false, PictureQuality::automatic, 120, PictureQuality::automatic, 120},
  };
  for (const Case& c : cases) {
    SessionConfig config = phone(390, 844, 3, c.fps);
    config.quality = c.in;
    const SessionConfig out = adjustedForTransport(config, c.remote);
    EXPECT_EQ(out.quality, c.out);
    EXPECT_EQ(out.maxFramesPerSecond, c.outFps);
    EXPECT_EQ(out.widthPoints, config.widthPoints);
  }
}

// The height follows the shape of the bounds: 3840 is capped at 2560, and 2560 * 1200 / 1920 gives
// 1600. A missing width or empty bounds give 0 x 0.
TEST(DisplayMath, MainDisplayCaptureSize) {
  struct Case {
    double native;
    Rect bounds;
    PixelSize expected;
  } cases[] = {
      {5120, {0, 0, 2560, 1440}, {2560, 1440}},  // Retina: capped at 2560 wide
      {1920, {0, 0, 1920, 1080}, {1920, 1080}},
      {3840, {0, 0, 1920, 1200}, {2560, 1600}},
      {1366, {0, 0, 1366, 768}, {1366, 768}},
      {1365, {0, 0, 1365, 767}, {1364, 766}},  // truncated to even numbers
      {0, {0, 0, 1920, 1080}, {0, 0}},
      {1920, {0, 0, 0, 0}, {0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(mainDisplayCaptureSize(c.native, c.bounds), c.expected) << c.native;
}

}  // namespace
}  // namespace tavlio
