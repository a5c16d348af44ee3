// A snapshot of the screen's RandR outputs and CRTCs. Used on the thread that owns `display`.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace tavlio {

struct RandrOutput {
  RROutput id = 0;
  std::string name;
  bool connected = false;
  RRCrtc crtc = 0;  // 0 when the output is off
  Rect bounds;      // root-window pixels, when on
  RRMode mode = 0;
  std::vector<RRCrtc> possibleCrtcs;
  std::vector<RRMode> modes;
  bool active() const { return crtc != 0 && mode != 0; }
};

struct RandrCrtc {
  RRCrtc id = 0;
  Rect bounds;
  RRMode mode = 0;
  Rotation rotation = RR_Rotate_0;
  std::vector<RROutput> outputs;
};

struct RandrSnapshot {
  std::vector<RandrOutput> outputs;
  std::vector<RandrCrtc> crtcs;
  std::vector<XRRModeInfo> modes;
  RROutput primary = 0;
  const RandrOutput* output(RROutput id) const;
  const RandrCrtc* crtc(RRCrtc id) const;
  const XRRModeInfo* mode(RRMode id) const;
  // The primary output if it is on, else the active output at the origin, else the first one.
  const RandrOutput* mainOutput() const;
};

// True when the server speaks RandR 1.2 or later.
bool hasRandr12(Display* display);
// Nothing when RandR is missing or the resources cannot be read.
std::optional<RandrSnapshot> readRandr(Display* display);
double refreshRateOf(const XRRModeInfo& mode);

}  // namespace tavlio
