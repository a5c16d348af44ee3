// The close and minimize controls a window manager draws in the title bar it puts around a
// window (server-side decorations), found through EWMH: the client window of the process whose
// client area or whole frame is the given frame, its title bar from _NET_FRAME_EXTENTS, the close
// button the square at the title bar's right end and minimize two squares left of it (the layout
// minimize, maximize, close the common window managers use). Pressing sends the window manager
// _NET_CLOSE_WINDOW or WM_CHANGE_STATE (iconic), as a pager would.
// Threading: one thread at a time, the elements included (the window-control scan's queue). It
// has its own X connection, opened again when it has broken.
#pragma once

#include <memory>
#include <string>

#include "platform/accessibility.h"

typedef struct _XDisplay Display;  // from <X11/Xlib.h>, kept out of users

namespace tavlio {

class X11FrameControls {
 public:
  explicit X11FrameControls(std::string displayName = "") : displayName_(std::move(displayName)) {}
  ~X11FrameControls();
  X11FrameControls(const X11FrameControls&) = delete;
  X11FrameControls& operator=(const X11FrameControls&) = delete;

  // The control of the window of process `pid` whose client area or whole frame is `frame`
  // (root-window pixels, within 2 pixels); null when there is no such window or it has no
  // title bar.
  std::shared_ptr<AccessibleElement> button(int32_t pid, Rect frame, WindowButton which);

 private:
  Display* connection();

  std::string displayName_;
  std::shared_ptr<Display> display_;  // shared with the elements handed out
};

}  // namespace tavlio
