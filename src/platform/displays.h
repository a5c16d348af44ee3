// The computer's displays in global points (origin at the top-left of the main display) and
// the virtual display shaped to the phone.
// Threading: main thread only (the Linux realisation keeps its own display connection there).
// The caller owns VirtualDisplay objects; destroying one removes the display from the system.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/geometry.h"

namespace tavlio {

struct DisplayMode {
  int width = 0;   // points
  int height = 0;  // points
  int pixelWidth = 0;
  int pixelHeight = 0;
  double refreshRate = 0;
  uint64_t id = 0;  // the platform's handle of the mode
};

struct VirtualDisplayDescriptor {
  std::string name = "Tavlio";
  int maxPixelsWide = 6144;
  int maxPixelsHigh = 6144;
  double widthMillimetres = 110;
  double heightMillimetres = 160;
  uint32_t vendorID = 7391;
  uint32_t productID = 9302;
  uint32_t serialNumber = 1;
};

struct VirtualDisplayModeSpec {
  int pixelWidth = 0;
  int pixelHeight = 0;
  double refreshRate = 0;
};

struct VirtualDisplaySettings {
  bool hiDPI = true;
  std::vector<VirtualDisplayModeSpec> modes;
};

class VirtualDisplay {
 public:
  virtual ~VirtualDisplay() = default;
  virtual uint32_t displayID() const = 0;
  virtual bool applySettings(const VirtualDisplaySettings& settings) = 0;
};

class Displays {
 public:
  virtual ~Displays() = default;
  // Pixels per point (1 on a plain X11 desktop).
  virtual double backingScale() = 0;
  virtual uint32_t mainDisplayID() = 0;
  virtual std::vector<uint32_t> activeDisplays() = 0;
  virtual std::optional<Rect> bounds(uint32_t displayID) = 0;
  virtual std::optional<int> currentModePixelWidth(uint32_t displayID) = 0;
  // Every mode, duplicate low-resolution ones included.
  virtual std::vector<DisplayMode> modes(uint32_t displayID) = 0;
  // Switches one display's mode (one configuration, for this login session).
  virtual bool setMode(uint32_t displayID, const DisplayMode& mode) = 0;
  // Moves several displays at once (one configuration, for this login session).
  virtual bool setOrigins(const std::vector<std::pair<uint32_t, Point>>& origins) = 0;
  // A new virtual display, or null when none can be made.
  virtual std::unique_ptr<VirtualDisplay> createVirtualDisplay(
      const VirtualDisplayDescriptor& descriptor) = 0;
};

}  // namespace tavlio
