/*
 * Turns the phone's requested size, density and frame rate, and the main display's dimensions,
 * into sizes and rates to use. Every pixel size passes through truncEven, which maps NaN, infinite
 * and non-positive values to 0 and caps the rest before converting to int.
 */
#include "screen/display_math.h"

#include <algorithm>
#include <cmath>

namespace tavlio {

namespace {

int truncEven(double v) {
  if (!(v > 0) || !std::isfinite(v))
    return 0;
  const double capped = std::min(v, 1'000'000.0);
  // The small allowance keeps 2556 x (2048 / 2556) at 2048 despite rounding.
  return 2 * int(std::floor(capped / 2 + 1e-9));
}

}  // namespace

SessionConfig adjustedForTransport(SessionConfig config, bool isRemote) {
  if (isRemote && config.quality == PictureQuality::automatic) {
    config.quality = PictureQuality::dataSaver;
    config.maxFramesPerSecond = std::min<int64_t>(config.maxFramesPerSecond, 60);
  }
  return config;
}

PixelSize shapedDisplaySize(const SessionConfig& config) {
  double l = config.widthPoints * config.density;
  double t = config.heightPoints * config.density;
  // A phone that sends nonsense (negative, NaN) gets the smallest display.
  if (!std::isfinite(l) || l < 0)
    l = 0;
  if (!std::isfinite(t) || t < 0)
    t = 0;
  // The strictest of three limits wins. For 3000 x 2000 they are 1, 0.683 and 0.627, so the area
  // decides and the result is 1880 x 1254.
  const double s = std::min(
      {1.0, 2048.0 / std::max(1.0, std::max(l, t)), std::sqrt(2'359'296.0 / std::max(1.0, l * t))});
  return {truncEven(std::max(l * s, 320.0)), truncEven(std::max(t * s, 320.0))};
}

int shapedRefreshRate(const SessionConfig& config) {
  return config.maxFramesPerSecond >= 61 ? 120 : 60;
}

PixelSize mainDisplayCaptureSize(double nativePixelWidth, const Rect& bounds) {
  if (!(nativePixelWidth > 0) || bounds.width <= 0 || bounds.height <= 0)
    return {};
  const int pw = truncEven(nativePixelWidth * std::min(2560.0 / nativePixelWidth, 1.0));
  // Uses the width already rounded, so the aspect follows the final size: 2560 with bounds of 1440
  // x 900 gives 1600.
  const int ph = truncEven(double(pw) * bounds.height / bounds.width);
  return {pw, ph};
}

int evenPixels(double points, double scale) {
  return truncEven(points * scale);
}

}  // namespace tavlio
