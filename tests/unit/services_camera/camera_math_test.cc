#include <gtest/gtest.h>

#include "platform/sim/camera/sim_camera.h"
#include "services/camera/camera_math.h"

namespace tavlio {
namespace {

TEST(CameraCaptureSize, KeepsTheLongestSideWithinTheTransportsLimitAndNeverUpscales) {
  struct Case {
    int w, h;
    bool remote;
    CaptureSize expected;
  } cases[] = {
      {1920, 1080, false, {1280, 720}},
      {1920, 1080, true, {960, 540}},
      {1280, 720, false, {1280, 720}},
      {1280, 720, true, {960, 540}},
      {640, 480, false, {640, 480}},  // smaller than the limit: its own size
      {640, 480, true, {640, 480}},
      {1080, 1920, false, {720, 1280}},  // portrait: the height is the longest side
      {0, 0, false, {1280, 720}},        // no size reported: 16:9 at the limit
      {0, 0, true, {960, 540}},
      {-5, 480, false, {1280, 720}},
      {641, 481, false, {640, 480}},     // odd sizes become even, rounding down
      {2592, 1944, false, {1280, 960}},  // 4:3 at 5 MP
      {3, 1, false, {2, 2}},             // never below 2
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cameraCaptureSize(c.w, c.h, c.remote), c.expected)
        << c.w << "x" << c.h << (c.remote ? " remote" : " local");
  }
}

// The picture position each cell samples, as the grid rule places it.
int cellX(int width, int j) {
  return width * (2 * j + 1) / 96;
}
int cellY(int height, int i) {
  return height * (2 * i + 1) / 54;
}

TEST(MotionGrid, SamplesTheFourPixelsAtEachCellsCentreRowByRow) {
  auto picture = SimPicture{640, 360, 10}.make();
  auto* pixels = const_cast<PixelBuffer*>(picture.get());
  // Cell (row 2, column 5): its four pixels average to (40 + 80 + 120 + 160) / 4 = 100.
  const int x = cellX(640, 5), y = cellY(360, 2);
  const int stride = pixels->yStride();
  pixels->y()[y * stride + x] = 40;
  pixels->y()[y * stride + x + 1] = 80;
  pixels->y()[(y + 1) * stride + x] = 120;
  pixels->y()[(y + 1) * stride + x + 1] = 160;
  // A pixel between centres is never sampled.
  pixels->y()[(y + 3) * stride + x + 3] = 255;
  // The last cell (row 26, column 47), at its centre: 4 pixels of 7 and 9 average down to 8.
  const int lx = cellX(640, 47), ly = cellY(360, 26);
  pixels->y()[ly * stride + lx] = 7;
  pixels->y()[ly * stride + lx + 1] = 9;
  pixels->y()[(ly + 1) * stride + lx] = 7;
  pixels->y()[(ly + 1) * stride + lx + 1] = 10;

  MotionGrid grid = motionGrid(*picture);
  ASSERT_EQ(grid.size(), size_t(kMotionCells));
  EXPECT_EQ(grid[2 * 48 + 5], 100);
  EXPECT_EQ(grid[26 * 48 + 47], 8);  // 33 / 4, truncated
  for (size_t k = 0; k < grid.size(); ++k) {
    if (k != 2 * 48 + 5 && k != 26 * 48 + 47) {
      ASSERT_EQ(grid[k], 10) << "cell " << k;
    }
  }
}

TEST(MotionGrid, NeedsAPictureOfAtLeast96By54) {
  EXPECT_TRUE(motionGrid(*SimPicture{94, 54, 1}.make()).empty());
  EXPECT_TRUE(motionGrid(*SimPicture{96, 52, 1}.make()).empty());
  // The smallest picture: its last centre lies on the edge and is still read inside the plane.
  MotionGrid smallest = motionGrid(*SimPicture{96, 54, 7}.make());
  ASSERT_EQ(smallest.size(), size_t(kMotionCells));
  EXPECT_EQ(smallest.back(), 7);
}

MotionGrid uniform(int value) {
  return MotionGrid(size_t(kMotionCells), int16_t(value));
}

MotionGrid withChangedCells(int base, int count, int change) {
  MotionGrid g = uniform(base);
  for (int k = 0; k < count; ++k)
    g[size_t(k * 7 % kMotionCells)] = int16_t(base + change);  // spread over the picture
  return g;
}

TEST(MotionGrid, CountsCellsBeyondTheThresholdOnceTheMeanChangeIsRemoved) {
  struct Case {
    const char* name;
    MotionGrid previous, current;
    int changed;
    bool motion;
  } cases[] = {
      {"still picture", uniform(100), uniform(100), 0, false},
      {"exposure brightens the whole picture", uniform(100), uniform(160), 0, false},
      {"exposure darkens the whole picture", uniform(160), uniform(40), 0, false},
      // 46 of 1,296 cells is just above 3.5 % (45.36); the mean change is 46*30/1296 = 1.
      {"46 cells change by 30", uniform(100), withChangedCells(100, 46, 30), 46, true},
      {"45 cells change by 30", uniform(100), withChangedCells(100, 45, 30), 45, false},
      // A change of exactly 24 is not beyond the threshold, 25 is (mean 0 with so few cells).
      {"cells change by 24", uniform(100), withChangedCells(100, 50, 24), 0, false},
      {"cells change by 25", uniform(100), withChangedCells(100, 50, 25), 50, true},
      {"cells darken by 25", uniform(100), withChangedCells(100, 50, -25), 50, true},
      // A block on top of an exposure change: the mean (here +40 and some) is taken out first.
      {"block and exposure", uniform(100), withChangedCells(140, 80, 60), 80, true},
      {"no previous grid", MotionGrid{}, uniform(100), 0, false},
  };
  for (const auto& c : cases) {
    const int changed = changedMotionCells(c.previous, c.current);
    EXPECT_EQ(changed, c.changed) << c.name;
    EXPECT_EQ(isMotion(changed), c.motion) << c.name;
  }
}

TEST(MotionGrid, TheMeanChangeIsTruncatedTowardZero) {
  // 1,295 cells darken by 1 and one cell by 1 + 25: the mean is -1321/1296, truncated to -1 (not
  // -2), so the one cell differs from it by 25 and counts; with flooring it would be 24.
  MotionGrid previous = uniform(100);
  MotionGrid current = uniform(99);
  current[0] = int16_t(100 - 26);
  EXPECT_EQ(changedMotionCells(previous, current), 1);
}

}  // namespace
}  // namespace tavlio
