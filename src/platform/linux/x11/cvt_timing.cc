/*
 * Computes a display mode's sync positions, totals and pixel clock from its size and refresh rate.
 * It estimates the line period first, derives both blankings from it, and last the clock. For
 * 1920x1080 at 60 Hz the totals are 2576 and 1120 and the clock is 173 MHz.
 */
#include "cvt_timing.h"

#include <algorithm>
#include <cmath>

namespace tavlio {

ModeTiming cvtTiming(int width, int height, double refreshRate) {
  constexpr double kCellGranularity = 8;
  constexpr double kMinVSyncBackPorchUs = 550;
  constexpr int kMinVPorch = 3;
  constexpr int kMinVBackPorch = 6;
  constexpr double kHSyncPercent = 8;
  constexpr double kCPrime = 30;   // (C - J) * K / 256 + J with C 40, J 20, K 128
  constexpr double kMPrime = 300;  // K / 256 * M with M 600
  constexpr double kClockStepMHz = 0.25;

  const double rate = refreshRate > 0 ? refreshRate : 60;
  // The rounded width serves only to size the blanking; hTotal adds that to the width as given.
  const int hPixels = int(std::floor(width / kCellGranularity) * kCellGranularity);
  const double aspect = double(width) / std::max(height, 1);
  int vSync = 10;
  if (std::abs(aspect - 4.0 / 3) < 0.01)
    vSync = 4;
  else if (std::abs(aspect - 16.0 / 9) < 0.01)
    vSync = 5;
  else if (std::abs(aspect - 16.0 / 10) < 0.01)
    vSync = 6;
  else if (std::abs(aspect - 5.0 / 4) < 0.01 || std::abs(aspect - 15.0 / 9) < 0.01)
    vSync = 7;

  const double hPeriodUs = (1e6 / rate - kMinVSyncBackPorchUs) / (height + kMinVPorch);
  // At 1920x1080 and 60 Hz a line takes about 14.88 us, so 550 us need 37 lines, and vTotal is
  // 1080 + 37 + 3 = 1120.
  int vSyncBackPorch = int(std::floor(kMinVSyncBackPorchUs / hPeriodUs)) + 1;
  vSyncBackPorch = std::max(vSyncBackPorch, vSync + kMinVBackPorch);
  const int vTotal = height + vSyncBackPorch + kMinVPorch;

  double dutyCycle = kCPrime - kMPrime * hPeriodUs / 1000;
  dutyCycle = std::max(dutyCycle, 20.0);
  const int hBlank =
      int(std::floor(hPixels * dutyCycle / (100 - dutyCycle) / (2 * kCellGranularity)) *
          (2 * kCellGranularity));
  const int hTotal = width + hBlank;
  // Rounding the clock down leaves the real rate slightly under the one asked for, here about
  // 59.96 Hz.
  const double clockMHz = std::floor((double(hTotal) / hPeriodUs) / kClockStepMHz) * kClockStepMHz;
  const int hSync =
      int(std::floor(kHSyncPercent / 100 * hTotal / kCellGranularity) * kCellGranularity);

  ModeTiming t;
  t.width = width;
  t.hSyncEnd = width + hBlank / 2;
  t.hSyncStart = t.hSyncEnd - hSync;
  t.hTotal = hTotal;
  t.height = height;
  t.vSyncStart = height + kMinVPorch;
  t.vSyncEnd = t.vSyncStart + vSync;
  t.vTotal = vTotal;
  t.pixelClockHz = clockMHz * 1e6;
  return t;
}

}  // namespace tavlio
