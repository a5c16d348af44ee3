/*
 * Hands out picture buffers with a second reference count around them: the pointer a caller gets
 * aliases the buffer but owns a Lease, whose destructor puts the buffer on the shared free list.
 * The lease reaches that list by weak reference, so one that outlives the pool just frees its
 * buffer.
 */
#include "pixel_buffer_pool.h"

namespace tavlio {

namespace {

// Owns a pooled buffer while it is out; hands it back when the last reference goes.
template <typename FreeList>
struct Lease {
  std::shared_ptr<PixelBuffer> buffer;
  std::weak_ptr<FreeList> home;
  ~Lease() {
    if (auto free = home.lock()) {
      std::lock_guard<std::mutex> guard(free->lock);
      free->buffers.push_back(std::move(buffer));
    }
  }
};

}  // namespace

PixelBufferPool::PixelBufferPool(int width, int height, size_t maxBuffers)
    : width_(width), height_(height), maxBuffers_(maxBuffers) {}

std::shared_ptr<PixelBuffer> PixelBufferPool::take() {
  std::shared_ptr<PixelBuffer> buffer;
  {
    std::lock_guard<std::mutex> guard(free_->lock);
    if (!free_->buffers.empty()) {
      buffer = std::move(free_->buffers.back());
      free_->buffers.pop_back();
    }
  }
  if (!buffer) {
    // With maxBuffers 3 and all three out, a fourth take() gets a plain buffer without a lease,
    // and `made_` stays 3.
    if (made_ >= maxBuffers_)
      return PixelBuffer::makeNV12(width_, height_);  // not kept
    buffer = PixelBuffer::makeNV12(width_, height_);
    made_ += 1;
  }
  PixelBuffer* raw = buffer.get();
  auto lease = std::make_shared<Lease<Free>>();
  lease->buffer = std::move(buffer);
  lease->home = free_;
  return std::shared_ptr<PixelBuffer>(std::move(lease), raw);
}

size_t PixelBufferPool::size() const {
  return made_;
}

}  // namespace tavlio
