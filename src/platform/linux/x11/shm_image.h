// A 32-bit BGRX picture of a root-window rectangle, read through MIT-SHM when the server
// offers it (one shared segment, reused) and with XGetImage otherwise.
// Used on the thread that owns the connection.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>

namespace tavlio {

class ShmImage {
 public:
  // Nothing when the root window is not 24/32-bit TrueColor or memory cannot be had.
  static std::unique_ptr<ShmImage> create(Display* display, int width, int height);
  ~ShmImage();
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  // Reads the rectangle at (x, y) of the image's size. False on failure (for example when the
  // rectangle leaves the screen).
  bool grab(int x, int y);
  uint8_t* pixels() { return reinterpret_cast<uint8_t*>(image_->data); }
  int stride() const { return image_->bytes_per_line; }
  int width() const { return width_; }
  int height() const { return height_; }
  bool usesShm() const { return shm_; }

 private:
  ShmImage(Display* display, int width, int height)
      : display_(display), width_(width), height_(height) {}
  Display* display_;
  int width_, height_;
  bool shm_ = false;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
};

}  // namespace tavlio
