// Displays on X11 through RandR: each active output is a display (its identifier is the
// output's XID), positioned in root-window pixels at scale 1. The shaped display is a real
// RandR output: a free one (the dummy driver's DUMMYn, a VIRTUALn, or a disconnected connector)
// given new CVT modes and placed right of the others, so it has a CRTC the pointer can enter.
// A server without RandR 1.2 has one display, the whole root window (identifier 1).
// Threading: main queue only; the object owns its own X connection, which never ends the
// process (x_connection.h) and is opened again when it breaks. Origins can never be
// negative on X11: setOrigins shifts the whole layout so that none is.
#pragma once

typedef struct _XDisplay Display;  // from <X11/Xlib.h>, kept out of users

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/displays.h"

namespace tavlio {

class RandrDisplays : public Displays {
 public:
  static constexpr uint32_t kRootDisplayID = 1;

  // Nothing when the X display cannot be opened.
  static std::unique_ptr<RandrDisplays> open(const std::string& displayName = {});
  ~RandrDisplays() override;

  double backingScale() override { return 1; }
  uint32_t mainDisplayID() override;
  std::vector<uint32_t> activeDisplays() override;
  std::optional<Rect> bounds(uint32_t displayID) override;
  std::optional<int> currentModePixelWidth(uint32_t displayID) override;
  std::vector<DisplayMode> modes(uint32_t displayID) override;
  bool setMode(uint32_t displayID, const DisplayMode& mode) override;
  bool setOrigins(const std::vector<std::pair<uint32_t, Point>>& origins) override;
  std::unique_ptr<VirtualDisplay> createVirtualDisplay(
      const VirtualDisplayDescriptor& descriptor) override;

 private:
  RandrDisplays(std::string displayName, Display* display)
      : displayName_(std::move(displayName)), display_(display) {}
  // The connection, opened again when it has broken (the X server may be back).
  Display* connection();

  std::string displayName_;
  Display* display_;
  std::vector<Display*> retired_;  // broken connections a virtual display may still use
};

}  // namespace tavlio
