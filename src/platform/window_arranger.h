// The display and window arrangement a screen mode needs: making one display the main one,
// gathering windows onto it, curtains over the others, and putting all of it back.
// Threading: main thread only. Implemented by the window mover, which owns what it saves.
#pragma once

#include <cstdint>

namespace tavlio {

class WindowArranger {
 public:
  virtual ~WindowArranger() = default;
  // Moves every display so that `displayID` lands at (0, 0), saving their origins.
  virtual void makeMainDisplay(uint32_t displayID) = 0;
  // Gathers the windows of all apps onto the display, saving their frames.
  virtual void gatherWindows(uint32_t displayID) = 0;
  // Covers every display but this one.
  virtual void showCurtains(uint32_t displayID) = 0;
  virtual void removeCurtains() = 0;
  virtual void restoreOrigins() = 0;
  virtual void restoreWindows() = 0;
};

}  // namespace tavlio
