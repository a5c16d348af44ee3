// The pointer's picture from XFixes, blended into captured BGRX pixels (the X server leaves
// the cursor out of screen grabs). Used on the thread that owns the connection.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

namespace tavlio {

class CursorOverlay {
 public:
  explicit CursorOverlay(Display* display);
  // Reads the cursor's position and picture; true when either changed since the last call.
  bool refresh();
  // True when the cursor, as last read, overlaps the rectangle.
  bool overlaps(int x, int y, int width, int height) const;
  // Blends the cursor into `pixels` (BGRX, `stride` bytes a row), which show the root-window
  // rectangle at (originX, originY) scaled by nothing.
  void blend(uint8_t* pixels, int stride, int originX, int originY, int width, int height) const;
  bool available() const { return available_; }

 private:
  Display* display_;
  bool available_ = false;
  int x_ = 0, y_ = 0, w_ = 0, h_ = 0;  // top-left of the picture in root coordinates
  unsigned long serial_ = 0;
  bool read_ = false;
  std::vector<uint32_t> argb_;  // premultiplied
};

}  // namespace tavlio
