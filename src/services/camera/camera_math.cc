/*
 * Picks an even capture size within the longest-side limit and decides whether two pictures differ
 * by motion. A picture becomes a coarse brightness grid, two grids become a count of changed
 * cells, and the count is tested against a share of the whole. No state is kept here, so the
 * caller holds the earlier grid.
 */
#include "services/camera/camera_math.h"

#include <algorithm>
#include <cstdlib>

namespace tavlio {

CaptureSize cameraCaptureSize(int deviceWidth, int deviceHeight, bool remote) {
  const int longest = remote ? kCameraLongestSideRemote : kCameraLongestSideLocal;
  if (deviceWidth <= 0 || deviceHeight <= 0) {
    // L x 9/16, halved, floored and doubled: even.
    int height = 2 * int(double(longest) * 9.0 / 16.0 * 0.5);
    return {longest, std::max(2, height)};
  }
  // The cap at 1.0 keeps a small device from being enlarged. Halving, truncating and doubling
  // makes each side even: 1920 x 1080 remote gives 960 x 540, and 641 x 481 stays unscaled but
  // becomes 640 x 480.
  const double scale = std::min(1.0, double(longest) / double(std::max(deviceWidth, deviceHeight)));
  return {std::max(2, 2 * int(double(deviceWidth) * scale * 0.5)),
          std::max(2, 2 * int(double(deviceHeight) * scale * 0.5))};
}

MotionGrid motionGrid(const PixelBuffer& picture) {
  const int width = picture.width();
  const int height = picture.height();
  if (width < 2 * kMotionColumns || height < 2 * kMotionRows)
    return {};
  MotionGrid grid;
  grid.reserve(kMotionCells);
  const uint8_t* luma = picture.y();
  const int stride = picture.yStride();
  for (int i = 0; i < kMotionRows; ++i) {
    // The centre of row i: at height 1080 the first row samples y = 20 and the last y = 1060.
    const int y = int(int64_t(height) * (2 * i + 1) / (2 * kMotionRows));
    for (int j = 0; j < kMotionColumns; ++j) {
      const int x = int(int64_t(width) * (2 * j + 1) / (2 * kMotionColumns));
      // At exactly 96 x 54 the last centre touches the edge: its neighbour stays in the plane.
      const int x1 = std::min(x + 1, width - 1);
      const int y1 = std::min(y + 1, height - 1);
      const uint8_t* row = luma + size_t(y) * size_t(stride);
      const uint8_t* next = luma + size_t(y1) * size_t(stride);
      const int sum = row[x] + row[x1] + next[x] + next[x1];
      grid.push_back(int16_t(sum / 4));
    }
  }
  return grid;
}

int changedMotionCells(const MotionGrid& previous, const MotionGrid& current) {
  if (previous.size() != size_t(kMotionCells) || current.size() != size_t(kMotionCells))
    return 0;
  int total = 0;
  for (int k = 0; k < kMotionCells; ++k)
    total += current[size_t(k)] - previous[size_t(k)];
  // A uniform change cancels out: if every cell brightens by 30, the mean is 30 and no cell counts
  // as changed.
  const int mean = total / kMotionCells;  // C++ division truncates toward zero
  int changed = 0;
  for (int k = 0; k < kMotionCells; ++k) {
    const int d = current[size_t(k)] - previous[size_t(k)];
    if (std::abs(d - mean) > kMotionCellThreshold)
      ++changed;
  }
  return changed;
}

bool isMotion(int changedCells) {
  // Of 1,296 cells the limit is 45.36, so 46 changed cells are motion and 45 are not.
  return double(changedCells) / double(kMotionCells) > kMotionAreaThreshold;
}

}  // namespace tavlio
