// The arithmetic of display selection: the shaped display's size and rate, the data-saver rule
// for remote transports and the main display's capture size. Pure functions.
#pragma once

#include "platform/geometry.h"
#include "protocol/records.h"

namespace tavlio {

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

// Over a transport reached from anywhere, automatic becomes dataSaver at no more than 60 fps.
SessionConfig adjustedForTransport(SessionConfig config, bool isRemote);
// The shaped display's size in points: even, at least 320, longer side at most 2048 and area
// at most 1536 x 1536.
PixelSize shapedDisplaySize(const SessionConfig& config);
// 120 Hz when the phone allows more than 60 frames per second, else 60.
int shapedRefreshRate(const SessionConfig& config);
// The main display's capture size: at most 2560 pixels wide, even, with the display's aspect.
PixelSize mainDisplayCaptureSize(double nativePixelWidth, const Rect& bounds);
// Points to pixels at the platform's scale, rounded down to an even number.
int evenPixels(double points, double scale);

}  // namespace tavlio
