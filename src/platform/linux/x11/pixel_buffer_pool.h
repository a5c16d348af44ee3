// NV12 buffers of one size for a capture stream, reused once nothing holds them any more (the
// streamer, the encoder and the preview keep theirs by reference for as long as they need), so
// that a frame costs no fresh 3 MB allocation and zero fill at 1080p. A buffer goes back to the
// pool when its last reference is dropped, on whatever thread that happens; a reused buffer
// keeps its old pixels, and the caller overwrites the whole picture.
// Threading: take() from one queue (the capture queue); buffers may be released anywhere. The
// pool may go before its buffers: they are then simply freed.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/screen_capture.h"

namespace tavlio {

class PixelBufferPool {
 public:
  PixelBufferPool(int width, int height, size_t maxBuffers);
  // A free buffer, or a new one (which comes back here when released, while the pool has made
  // fewer than maxBuffers).
  std::shared_ptr<PixelBuffer> take();
  // How many buffers the pool has made for reuse.
  size_t size() const;

 private:
  struct Free {
    std::mutex lock;
    std::vector<std::shared_ptr<PixelBuffer>> buffers;
  };

  int width_;
  int height_;
  size_t maxBuffers_;
  size_t made_ = 0;
  std::shared_ptr<Free> free_ = std::make_shared<Free>();
};

}  // namespace tavlio
