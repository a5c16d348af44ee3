// Changing RandR CRTCs together with the screen size they need. Used on the thread that owns
// the connection.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <vector>

#include "randr_outputs.h"

namespace tavlio {

struct CrtcChange {
  RRCrtc crtc = 0;
  int x = 0, y = 0;
  RRMode mode = 0;  // 0 turns the CRTC off
  Rotation rotation = RR_Rotate_0;
  std::vector<RROutput> outputs;
};

// Applies the changes in one server grab: the screen grows first when needed, the CRTCs change,
// then the screen shrinks to fit what is on (but never below `minimumWidth` x
// `minimumHeight`); `primary`, when given, becomes the primary output in the same grab. True
// when the server accepted all of it.
bool applyCrtcChanges(Display* display,
                      const std::vector<CrtcChange>& changes,
                      int minimumWidth = 0,
                      int minimumHeight = 0,
                      RROutput primary = None);
// The root window's current size in pixels.
void rootSize(Display* display, int* width, int* height);

}  // namespace tavlio
