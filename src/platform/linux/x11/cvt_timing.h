// VESA CVT mode timings (standard blanking), as the X server wants for a new mode.
#pragma once

#include <cstdint>

namespace tavlio {

struct ModeTiming {
  int width = 0, hSyncStart = 0, hSyncEnd = 0, hTotal = 0;
  int height = 0, vSyncStart = 0, vSyncEnd = 0, vTotal = 0;
  double pixelClockHz = 0;
  bool hSyncNegative = true;  // CVT: -HSync +VSync
  bool vSyncPositive = true;
  double refreshRate() const { return pixelClockHz / (double(hTotal) * double(vTotal)); }
};

// Timings for width x height at `refreshRate` Hz. Width and height are kept as given; the
// blanking follows the CVT formula.
ModeTiming cvtTiming(int width, int height, double refreshRate);

}  // namespace tavlio
