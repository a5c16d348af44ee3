/*
 * Converts the compositor's monitors and logical monitors into a flat list of displays, and
 * detects a Wayland session from two environment-style strings. Each connector of a logical
 * monitor is matched with its monitor and current mode, sized by the layout's scale, and given an
 * id hashed from its name. The primary is then moved to the front and all positions shifted to
 * make it the origin.
 */
#include "platform/linux/wayland/mutter_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavlio {

uint32_t displayIdForConnector(const std::string& connector) {
  // FNV-1a; 0 is kept for "no display".
  uint32_t hash = 2166136261u;
  // Only the name's bytes go in, so a connector keeps its id across runs.
  for (unsigned char c : connector) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash == 0 ? 1 : hash;
}

std::vector<MutterDisplay> shownDisplays(const MutterState& state) {
  std::vector<MutterDisplay> shown;
  for (const MutterLogicalMonitor& logical : state.logical) {
    // Mirrored monitors share one logical monitor; each becomes a display of its own with the same
    // position.
    for (const std::string& connector : logical.connectors) {
      auto monitor = std::find_if(state.monitors.begin(), state.monitors.end(),
                                  [&](const MutterMonitor& m) { return m.connector == connector; });
      if (monitor == state.monitors.end())
        continue;
      auto current = std::find_if(monitor->modes.begin(), monitor->modes.end(),
                                  [](const MutterMode& m) { return m.current; });
      if (current == monitor->modes.end())
        continue;
      const double scale = logical.scale > 0 ? logical.scale : 1;
      // In a logical layout a 3840x2160 mode at scale 2 covers 1920x1080; otherwise bounds stay in
      // pixels.
      const double divisor = state.logicalLayout ? scale : 1;
      MutterDisplay display;
      display.id = displayIdForConnector(connector);
      display.connector = connector;
      display.primary = logical.primary;
      display.scale = scale;
      display.pixelWidth = current->width;
      display.pixelHeight = current->height;
      display.bounds =
          Rect{double(logical.x), double(logical.y), std::round(current->width / divisor),
               std::round(current->height / divisor)};
      for (size_t i = 0; i < monitor->modes.size(); ++i) {
        const MutterMode& m = monitor->modes[i];
        display.modes.push_back(DisplayMode{int(std::round(m.width / divisor)),
                                            int(std::round(m.height / divisor)), m.width, m.height,
                                            m.refreshRate, uint64_t(i)});
      }
      shown.push_back(std::move(display));
    }
  }
  // Stable, so the others keep their order. Without a primary, the first display serves as the
  // origin.
  std::stable_partition(shown.begin(), shown.end(),
                        [](const MutterDisplay& d) { return d.primary; });
  if (!shown.empty()) {
    // Copied first, as the loop zeroes the front display's own position. With the primary at x
    // 1920, a display at 0 moves to -1920.
    const double ox = shown.front().bounds.x, oy = shown.front().bounds.y;
    for (MutterDisplay& d : shown) {
      d.bounds.x -= ox;
      d.bounds.y -= oy;
    }
  }
  return shown;
}

bool isWaylandSession(const char* waylandDisplay, const char* sessionType) {
  if (waylandDisplay && *waylandDisplay)
    return true;
  return sessionType && std::strcmp(sessionType, "wayland") == 0;
}

}  // namespace tavlio
