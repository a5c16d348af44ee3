// The camera's pure rules: the capture size for a device and transport, and the motion grid
// (a coarse sample of the picture's brightness) with the test that two grids differ by motion
// rather than by a change of exposure. Plain functions, any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/screen_capture.h"

namespace tavlio {

inline constexpr int kCameraLongestSideLocal = 1280;
inline constexpr int kCameraLongestSideRemote = 960;

inline constexpr int kMotionColumns = 48;
inline constexpr int kMotionRows = 27;
inline constexpr int kMotionCells = kMotionColumns * kMotionRows;  // 1,296
inline constexpr int kMotionCellThreshold = 24;  // of 255, after removing the mean change
inline constexpr double kMotionAreaThreshold = 0.035;

struct CaptureSize {
  int width = 0;
  int height = 0;
  bool operator==(const CaptureSize&) const = default;
};

// The even size, no larger than the device's own, whose longest side is at most 1280 (960 when
// remote); a device that reports no size gets the longest side at 16:9.
CaptureSize cameraCaptureSize(int deviceWidth, int deviceHeight, bool remote);

using MotionGrid = std::vector<int16_t>;

// The 48 x 27 grid of the luminance plane: each cell the average of the 2 x 2 pixels at its
// centre, row by row. Empty when the picture is narrower than 96 or lower than 54 pixels.
MotionGrid motionGrid(const PixelBuffer& picture);

// How many cells changed by more than the threshold once the mean change of all cells is taken
// out; 0 unless both grids are full.
int changedMotionCells(const MotionGrid& previous, const MotionGrid& current);

// More than 3.5 % of the cells changed.
bool isMotion(int changedCells);

}  // namespace tavlio
