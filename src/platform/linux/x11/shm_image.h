// A 32-bit BGRX picture of a root-window rectangle, read into memory shared with the X server
// when it can be (MIT-SHM), with XGetImage otherwise. Shared memory comes two ways:
//   - sharedFd: a memfd handed to the server over the connection's Unix socket (MIT-SHM 1.2).
//     Nothing but the server can reach it, whichever user the server runs as (the embedded
//     dummy Xorg runs as a user of its own).
//   - sharedSegment: a System V segment of mode 0600. The server attaches it itself, so it works
//     only when the server runs as this user (Xvfb started by us) or as root; another user's
//     server refuses with BadAccess.
//   - copied: XGetSubImage into our own memory (a remote or shared-memory-less server).
// One buffer, reused for every grab. Used on the thread that owns the connection.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavlio {

enum class ImageTransport { sharedFd, sharedSegment, copied };

class ShmImage {
 public:
  // Tries the transports from `best` down (sharedFd, then sharedSegment, then copied). Nothing
  // when the root window is not 24/32-bit TrueColor or memory cannot be had.
  static std::unique_ptr<ShmImage> create(Display* display,
                                          int width,
                                          int height,
                                          ImageTransport best = ImageTransport::sharedFd);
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
  ImageTransport transport() const { return transport_; }
  bool usesShm() const { return transport_ != ImageTransport::copied; }

 private:
  ShmImage(Display* display, int width, int height)
      : display_(display), width_(width), height_(height) {}
  bool attachFd(Visual* visual, int depth);
  bool attachSegment(Visual* visual, int depth);
  bool allocateCopy(Visual* visual, int depth);

  Display* display_;
  int width_, height_;
  ImageTransport transport_ = ImageTransport::copied;
  XShmSegmentInfo info_{};
  void* mapped_ = nullptr;  // the memfd's mapping (sharedFd)
  size_t mappedSize_ = 0;
  XImage* image_ = nullptr;
};

}  // namespace tavlio
