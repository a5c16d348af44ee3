/*
 * Stands in for a camera and a JPEG encoder with pictures built in memory.
 * SimCameraService::open() makes a SimCameraCapture, which registers itself as the service's
 * current capture when it starts; the service's deliver(), failRuntime() and disconnect() then act
 * on that one. Pictures travel through the capture's frame queue, while failures call their
 * handler directly.
 */
#include "platform/sim/camera/sim_camera.h"

#include <algorithm>
#include <cstring>

namespace tavlio {

PixelBufferRef SimPicture::make() const {
  auto picture = PixelBuffer::makeNV12(width, height);
  std::memset(picture->y(), luma, size_t(picture->yStride()) * size_t(picture->height()));
  // In NV12, 128 is the neutral value for both chroma components, so the picture is pure grey.
  std::memset(picture->uv(), 128, size_t(picture->uvStride()) * size_t(picture->height() / 2));
  if (block) {
    // The block is clipped to the picture: in a 1280-wide one, x = 1270 with width 20 fills
    // columns 1270 to 1279, and a negative x starts at column 0.
    for (int y = std::max(block->y, 0); y < std::min(block->y + block->height, picture->height());
         ++y) {
      uint8_t* row = picture->y() + size_t(y) * size_t(picture->yStride());
      for (int x = std::max(block->x, 0); x < std::min(block->x + block->width, picture->width());
           ++x)
        row[x] = block->luma;
    }
  }
  return picture;
}

class SimCameraCapture : public CameraCapture {
 public:
  SimCameraCapture(SimCameraService& service,
                   std::shared_ptr<SerialQueue> queue,
                   std::function<void(const CameraFrame&)> onFrame)
      : service_(service), queue_(std::move(queue)), onFrame_(std::move(onFrame)) {}
  // The service holds a plain pointer to the capture, so it must be cleared here, unless a newer
  // capture has already taken its place. The capture refers back to the service, which must
  // outlive it.
  ~SimCameraCapture() override {
    stopRunning();
    if (service_.current_ == this)
      service_.current_ = nullptr;
  }
  bool startRunning() override {
    // Attempts are counted even when startRuns makes them fail, whereas `stops` counts only
    // captures that were running.
    service_.starts += 1;
    running_ = service_.startRuns;
    if (running_)
      service_.current_ = this;
    return running_;
  }
  void stopRunning() override {
    if (!running_)
      return;
    running_ = false;
    *alive_ = false;
    service_.stops += 1;
  }
  void deliver(PixelBufferRef picture) {
    if (!running_)
      return;
    // A picture already queued when the capture stops is not delivered.
    queue_->async([alive = alive_, onFrame = onFrame_, picture = std::move(picture), q = queue_] {
      if (*alive)
        onFrame(CameraFrame{picture, q->now()});
    });
  }
  bool running() const { return running_; }

 private:
  SimCameraService& service_;
  std::shared_ptr<SerialQueue> queue_;
  std::function<void(const CameraFrame&)> onFrame_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool running_ = false;
};

Result<std::unique_ptr<CameraCapture>, CameraOpenError> SimCameraService::open(
    const CameraDevice&,
    int width,
    int height,
    std::shared_ptr<SerialQueue> frameQueue,
    std::function<void(const CameraFrame&)> onFrame) {
  if (openError)
    return unexpected(*openError);
  opened.push_back({width, height});
  return std::unique_ptr<CameraCapture>(
      new SimCameraCapture(*this, std::move(frameQueue), std::move(onFrame)));
}

void SimCameraService::deliver(PixelBufferRef picture) {
  if (current_)
    current_->deliver(std::move(picture));
}

void SimCameraService::failRuntime() {
  if (current_ && current_->running() && current_->onRuntimeError)
    current_->onRuntimeError();
}

void SimCameraService::disconnect() {
  if (current_ && current_->running() && current_->onDisconnected)
    current_->onDisconnected();
}

// A stopped capture stays in current_ until it is destroyed or replaced, so the pointer alone
// doesn't mean that one is running.
bool SimCameraService::running() const {
  return current_ && current_->running();
}

std::optional<Bytes> SimJpegEncoder::jpeg(const PixelBuffer& buffer, int quality) {
  // Stored before the failure check, so a failed attempt also shows the quality it was asked for.
  lastQuality = quality;
  if (fail_)
    return std::nullopt;
  Bytes out = {0xff, 0xd8};
  putU32BE(out, uint32_t(buffer.width()));
  putU32BE(out, uint32_t(buffer.height()));
  // Only the top-left luma byte stands for the content: pictures of equal size that differ
  // elsewhere encode the same.
  out.push_back(buffer.y()[0]);
  out.push_back(0xff);
  out.push_back(0xd9);
  return out;
}

}  // namespace tavlio
