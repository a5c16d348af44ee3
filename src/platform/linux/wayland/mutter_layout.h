// The compositor's monitors as its display configuration service reports them, and what the
// host makes of them: each monitor's display identifier (from its connector name, the same in
// every object and every run), its bounds in the global layout and its modes. Pure functions;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/displays.h"
#include "platform/geometry.h"

namespace tavlio {

struct MutterMode {
  std::string id;  // the compositor's name of the mode ("1280x720@60.000")
  int width = 0;   // pixels
  int height = 0;
  double refreshRate = 0;
  bool current = false;
};

struct MutterMonitor {
  std::string connector;  // "Meta-0", "HDMI-1"
  std::vector<MutterMode> modes;
};

// A monitor placed in the layout.
struct MutterLogicalMonitor {
  int x = 0;
  int y = 0;
  double scale = 1;
  bool primary = false;
  std::vector<std::string> connectors;
};

struct MutterState {
  std::vector<MutterMonitor> monitors;
  std::vector<MutterLogicalMonitor> logical;
  bool logicalLayout = false;  // sizes in the layout are mode sizes divided by the scale
};

// One shown display.
struct MutterDisplay {
  uint32_t id = 0;
  std::string connector;
  Rect bounds;  // global points, the primary display's top-left at 0,0
  bool primary = false;
  double scale = 1;
  int pixelWidth = 0;
  int pixelHeight = 0;
  std::vector<DisplayMode> modes;
};

// A stable identifier of a connector (never 0).
uint32_t displayIdForConnector(const std::string& connector);

// The displays that show something (a monitor in a logical monitor with a current mode), the
// primary one first; bounds moved so that the primary display's top-left is the origin.
std::vector<MutterDisplay> shownDisplays(const MutterState& state);

// Whether this process runs in a Wayland session: WAYLAND_DISPLAY set, or XDG_SESSION_TYPE
// "wayland" (given as read from the environment; null when unset).
bool isWaylandSession(const char* waylandDisplay, const char* sessionType);

}  // namespace tavlio
