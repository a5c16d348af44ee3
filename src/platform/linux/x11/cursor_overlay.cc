/*
 * Keeps a copy of the cursor's picture and position and draws it into captured pixels. refresh()
 * fills the copy, and overlaps() and blend() work from it alone without asking the server, so
 * until one refresh has succeeded they report no overlap and draw nothing.
 */
#include "cursor_overlay.h"

#include <X11/extensions/Xfixes.h>

#include <algorithm>

namespace tavlio {

CursorOverlay::CursorOverlay(Display* display) : display_(display) {
  int eventBase = 0, errorBase = 0;
  available_ = XFixesQueryExtension(display_, &eventBase, &errorBase);
}

bool CursorOverlay::refresh() {
  if (!available_)
    return false;
  XFixesCursorImage* img = XFixesGetCursorImage(display_);
  if (!img)
    return false;
  // The server reports where the hotspot is; subtracting its offset gives the picture's top-left
  // corner.
  const int x = img->x - img->xhot, y = img->y - img->yhot;
  const bool changed = !read_ || x != x_ || y != y_ || img->cursor_serial != serial_;
  if (changed) {
    x_ = x;
    y_ = y;
    w_ = img->width;
    h_ = img->height;
    serial_ = img->cursor_serial;
    argb_.resize(size_t(w_) * size_t(h_));
    // XFixes hands 32-bit pixels in unsigned longs.
    for (size_t i = 0; i < argb_.size(); ++i)
      argb_[i] = uint32_t(img->pixels[i]);
    read_ = true;
  }
  XFree(img);
  return changed;
}

bool CursorOverlay::overlaps(int x, int y, int width, int height) const {
  return read_ && x_ < x + width && x_ + w_ > x && y_ < y + height && y_ + h_ > y;
}

void CursorOverlay::blend(uint8_t* pixels,
                          int stride,
                          int originX,
                          int originY,
                          int width,
                          int height) const {
  if (!read_)
    return;
  for (int cy = 0; cy < h_; ++cy) {
    const int py = y_ + cy - originY;
    // Rows and columns outside the target are skipped, so a cursor partly over the edge is
    // clipped.
    if (py < 0 || py >= height)
      continue;
    for (int cx = 0; cx < w_; ++cx) {
      const int px = x_ + cx - originX;
      if (px < 0 || px >= width)
        continue;
      const uint32_t c = argb_[size_t(cy) * size_t(w_) + size_t(cx)];
      const uint32_t a = c >> 24;
      if (a == 0)
        continue;
      uint8_t* d = pixels + size_t(py) * size_t(stride) + size_t(px) * 4;
      const uint32_t inv = 255 - a;
      // The colour already contains its alpha, so only the background is scaled. With colour 128,
      // alpha 128 and background 200: (200 * 127 + 127) / 255 = 100, giving 228. Adding 127 rounds
      // to nearest.
      d[0] = uint8_t(std::min<uint32_t>(255, (c & 0xff) + (d[0] * inv + 127) / 255));
      d[1] = uint8_t(std::min<uint32_t>(255, ((c >> 8) & 0xff) + (d[1] * inv + 127) / 255));
      d[2] = uint8_t(std::min<uint32_t>(255, ((c >> 16) & 0xff) + (d[2] * inv + 127) / 255));
    }
  }
}

}  // namespace tavlio
