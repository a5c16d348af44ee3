// Screen capture: the displays that can be captured and capture streams of one display, each
// delivering NV12 pixel buffers at no more than the configured rate.
// Threading: the service is thread-safe. A CaptureStream is driven from one control queue
// (start/stop); frames arrive on the queue given to addScreenOutput. Completions may arrive on
// any thread. The caller owns streams; destroying one stops it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "base/serial_queue.h"

namespace tavlio {

// A picture in NV12 (a Y plane, then an interleaved CbCr plane at half resolution, video
// range). Held by shared_ptr and never copied between stages; immutable once delivered.
class PixelBuffer {
 public:
  // width and height are rounded up to even numbers.
  static std::shared_ptr<PixelBuffer> makeNV12(int width, int height) {
    return std::shared_ptr<PixelBuffer>(new PixelBuffer(width, height));
  }

  int width() const { return width_; }
  int height() const { return height_; }
  uint8_t* y() { return data_.data(); }
  uint8_t* uv() { return data_.data() + size_t(yStride_) * size_t(height_); }
  const uint8_t* y() const { return data_.data(); }
  const uint8_t* uv() const { return data_.data() + size_t(yStride_) * size_t(height_); }
  int yStride() const { return yStride_; }
  int uvStride() const { return yStride_; }

 private:
  PixelBuffer(int width, int height)
      : width_((std::max(width, 2) + 1) & ~1),
        height_((std::max(height, 2) + 1) & ~1),
        yStride_(width_),
        data_(size_t(width_) * size_t(height_) * 3 / 2) {}
  int width_;
  int height_;
  int yStride_;
  Bytes data_;
};
using PixelBufferRef = std::shared_ptr<const PixelBuffer>;

// A capture-service failure with the platform's description.
struct CaptureError {
  int32_t code = 0;
  std::string message;
};

struct CaptureConfig {
  uint32_t displayID = 0;
  int width = 0;  // output size in pixels; the display is scaled to fit
  int height = 0;
  double minimumFrameInterval = 1.0 / 60;
  int queueDepth = 5;
  bool showsCursor = true;
};

enum class FrameStatus { complete, idle, blank, suspended, started, stopped };

struct ScreenSample {
  FrameStatus status = FrameStatus::complete;
  PixelBufferRef pixels;        // present for complete frames
  double presentationTime = 0;  // monotonic seconds
};

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  using ScreenHandler = std::function<void(const ScreenSample&)>;
  // Frames are delivered on `queue`. Call before startCapture.
  virtual Result<void, CaptureError> addScreenOutput(std::shared_ptr<SerialQueue> queue,
                                                     ScreenHandler handler) = 0;
  virtual void startCapture(std::function<void(Result<void, CaptureError>)> done) = 0;
  // Ends capture; no frame is delivered after done. An error is reported but the stream stops.
  virtual void stopCapture(std::function<void(std::optional<CaptureError>)> done) = 0;
  // Called (any thread) when capture ends by itself with an error.
  std::function<void(CaptureError)> onStopped;
  // Asked on the output queue before a frame is taken; while it answers false the stream takes
  // nothing (the change stays pending) until frameWanted() is called. Unset: every frame due is
  // taken. Lets the consumer keep frames it could not use next from being grabbed at all.
  std::function<bool()> readyForFrame;
  // The consumer can take a frame again (any thread).
  virtual void frameWanted() {}
};

class ScreenCaptureService {
 public:
  virtual ~ScreenCaptureService() = default;
  // Identifiers of the displays that can be captured now.
  virtual void shareableDisplays(
      std::function<void(Result<std::vector<uint32_t>, CaptureError>)> done) = 0;
  virtual Result<std::unique_ptr<CaptureStream>, CaptureError> makeStream(
      const CaptureConfig& config) = 0;
};

}  // namespace tavlio
