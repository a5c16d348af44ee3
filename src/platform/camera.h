// The computer's camera: whether it may be opened, the default device and capture sessions that
// deliver NV12 pictures at a requested size, late pictures discarded (only the newest waits).
// Threading: the service is thread-safe. A CameraCapture is started and stopped from one queue
// (the camera's session queue); its frames arrive on the frame queue given to open(), its
// runtime-failure callbacks on any thread. The caller owns captures; destroying one stops it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/serial_queue.h"
#include "platform/screen_capture.h"

namespace tavlio {

enum class CameraAccess {
  authorized,
  denied,  // the device exists but this user may not open it
};

struct CameraDevice {
  std::string id;    // what open() needs to find it again
  std::string name;  // for people
  // The size the device delivers by default; 0 when it does not say.
  int width = 0;
  int height = 0;
};

enum class CameraOpenError {
  deviceUnavailable,  // the device cannot be opened or is taken by another program
  outputRejected,     // the picture cannot be delivered in the requested format
};

struct CameraFrame {
  PixelBufferRef pixels;
  double presentationTime = 0;  // monotonic seconds
};

class CameraCapture {
 public:
  virtual ~CameraCapture() = default;
  // True once the device delivers (or is about to); false when it could not be started.
  virtual bool startRunning() = 0;
  // No frame is delivered after it returns. Idempotent.
  virtual void stopRunning() = 0;

  // Installed before startRunning; any thread. Capture failed while running, or the device went.
  std::function<void()> onRuntimeError;
  std::function<void()> onDisconnected;
};

class CameraService {
 public:
  virtual ~CameraService() = default;
  // A check that never prompts.
  virtual CameraAccess access() = 0;
  // Why access() was denied, in words for the person at the computer ("" when it was not).
  virtual std::string accessNote() = 0;
  // The default video capture device, or nullopt when there is none.
  virtual std::optional<CameraDevice> defaultDevice() = 0;
  // A capture of `device` scaled to width x height (even numbers), delivering on `frameQueue`.
  virtual Result<std::unique_ptr<CameraCapture>, CameraOpenError> open(
      const CameraDevice& device,
      int width,
      int height,
      std::shared_ptr<SerialQueue> frameQueue,
      std::function<void(const CameraFrame&)> onFrame) = 0;
};

// Still photos: a pixel buffer's full picture as JPEG (sRGB). Thread-safe.
class JpegEncoder {
 public:
  virtual ~JpegEncoder() = default;
  // quality in 1..100; nullopt when encoding fails.
  virtual std::optional<Bytes> jpeg(const PixelBuffer& buffer, int quality) = 0;
};

}  // namespace tavlio
